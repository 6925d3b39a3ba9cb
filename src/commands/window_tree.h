// The window module's top-level commands, as they stand in the tree
// (window_tree.cpp; listed once in app/command_tree.cpp).
#pragma once

#include <vector>

#include "cli/command_tree.h"
#include "commands/window.h"

namespace tovi::commands {

std::vector<cli::CommandNode> windowTree();

}  // namespace tovi::commands
