/*
 * Builds the `extensions` group of the command tree. Each leaf pairs the arguments it accepts with
 * a lambda that turns the parsed values into one command struct. The leaves also state their
 * effect: list and status read, install and update change, search acts.
 */
#include "commands/extensions_tree.h"

#include <string>
#include <vector>

namespace tovi::commands {

using namespace cli;

// The lambdas fetch values by the names declared beside them, so renaming an argument means
// changing both places. Only `update` has an optional ID, read with optText so that leaving it out
// reaches the handler as an empty optional.
std::vector<CommandNode> extensionsTree() {
  return {
      group("extensions", "Manage extensions",
            {
                leaf(Effect::Acts, "search", "Search the Extensions sidebar",
                     {positional("query", "QUERY", true, "")},
                     [](const Values& v) { return ExtensionsSearch{v.text("query")}; }),
                leaf(Effect::Changes, "install", "Install an extension by ID", {positional("id", "ID", true, "")},
                     [](const Values& v) { return ExtensionsInstall{v.text("id")}; }),
                leaf(Effect::Reads, "list", "List installed extensions (with AI assistant summary)",
                     {flag("all", "Include built-in extensions")},
                     [](const Values& v) { return ExtensionsList{v.flag("all")}; }),
                leaf(Effect::Reads, "status", "Show one extension: version, running state, pending update",
                     {positional("id", "ID", true, "Extension ID (e.g. anthropic.claude-code)"),
                      flag("latest", "Also query the gallery for the latest version")},
                     [](const Values& v) {
                       // Filled by position: id first, then latest.
                       return ExtensionsStatus{v.text("id"), v.flag("latest")};
                     }),
                leaf(Effect::Changes, "update", "Update one extension by ID, or all when omitted",
                     {positional("id", "ID", false, "Extension ID (omit to update all)")},
                     [](const Values& v) { return ExtensionsUpdate{v.optText("id")}; }),
            }),
  };
}

}  // namespace tovi::commands
