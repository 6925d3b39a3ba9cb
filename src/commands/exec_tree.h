// The exec module's top-level commands, as they stand in the tree
// (exec_tree.cpp; listed once in app/command_tree.cpp).
#pragma once

#include <vector>

#include "cli/command_tree.h"
#include "commands/exec.h"

namespace tovi::commands {

std::vector<cli::CommandNode> execTree();

}  // namespace tovi::commands
