/*
 * Describes the exec command to the parser: its arguments, its help text and the function that
 * turns parsed values into an Exec.
 */
#include "commands/exec_tree.h"

#include <string>
#include <vector>

#include "bridge/protocol.h"

namespace tovi::commands {

using namespace cli;

namespace {

// Built from the protocol's own limits, so the help follows when either default changes.
const std::string kExecTimeoutHelp =
    "Timeout in seconds (default " + std::to_string(bridge::kExecStreamTimeoutSec) +
    " streaming, " + std::to_string(bridge::kExecBufferedTimeoutSec) + " buffered)";

}  // namespace

std::vector<CommandNode> execTree() {
  using K = ArgKind;
  return {
      streamed(leaf(Effect::Runs, "exec", "Run a shell command in the container (streams output live by default)",
           {
               positional("command", "COMMAND", true, "Shell command to run (bash -lc)"),
               option("cwd", "CWD", K::Directory, "Working directory"),
               option("timeout", "TIMEOUT", K::Unsigned, kExecTimeoutHelp),
               flag("json", "Buffered mode: wait for completion, print JSON result"),
           },
           [](const Values& v) {
             // Filled by position: the order must stay that of Exec's fields, command, cwd,
             // timeout, json.
             return Exec{v.text("command"), v.optText("cwd"), v.optUnsigned("timeout"),
                         v.flag("json")};
           })),
  };
}

}  // namespace tovi::commands
