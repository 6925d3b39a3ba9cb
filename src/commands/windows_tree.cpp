/*
 * Builds the single windows command; its two flags go by position into Windows as json, then ids,
 * and since both are bools a swap would still compile.
 */
#include "commands/windows_tree.h"

#include <string>
#include <vector>

namespace tovi::commands {

using namespace cli;

std::vector<CommandNode> windowsTree() {
  return {
      leaf(Effect::Reads, "windows", "List the open VS Code windows; * marks the one commands reach",
           {flag("json", "Output as JSON"),
            flag("ids", "Print only the window ids, one a line (for scripts and completions)")},
           [](const Values& v) { return Windows{v.flag("json"), v.flag("ids")}; }),
  };
}

}  // namespace tovi::commands
