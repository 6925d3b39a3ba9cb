/*
 * Declares the `health` command, which has no arguments to convert and so uses `plain<Health>`.
 */
#include "commands/health_tree.h"

#include <string>
#include <vector>

namespace tovi::commands {

using namespace cli;

std::vector<CommandNode> healthTree() {
  return {
      leaf(Effect::Reads, "health", "Check if the extension is running", {}, plain<Health>),
  };
}

}  // namespace tovi::commands
