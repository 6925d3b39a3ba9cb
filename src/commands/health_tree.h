// The health module's top-level commands, as they stand in the tree
// (health_tree.cpp; listed once in app/command_tree.cpp).
#pragma once

#include <vector>

#include "cli/command_tree.h"
#include "commands/health.h"

namespace tovi::commands {

std::vector<cli::CommandNode> healthTree();

}  // namespace tovi::commands
