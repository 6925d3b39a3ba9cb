/*
 * Builds the reload, command and notify leaves, which stand at the top level without a group, and
 * maps their parsed values to the structs of window.h.
 */
#include "commands/window_tree.h"

#include <string>
#include <vector>

namespace tovi::commands {

using namespace cli;

std::vector<CommandNode> windowTree() {
  using K = ArgKind;
  return {
      leaf(Effect::Acts, "reload", "Reload the VS Code window", {}, plain<Reload>),
      leaf(Effect::Runs, "command", "Run any VS Code command (escape hatch)",
           {positional("command", "COMMAND", true, "VS Code command ID"),
            option("args", "ARGS", K::Text, "Optional JSON arguments array")},
           [](const Values& v) {
             // args stays optional text here; run parses it as JSON.
             return Command{v.text("command"), v.optText("args")};
           }),
      leaf(Effect::Acts, "notify", "Show a toast notification in VS Code",
           {positional("message", "MESSAGE", true, "Message text"),
            option("level", "LEVEL", K::Text, "Level: info, warning, error", "info")},
           [](const Values& v) {
             // level is read as plain text because the option above supplies "info" as its
             // default.
             return Notify{v.text("message"), v.text("level")};
           }),
  };
}

}  // namespace tovi::commands
