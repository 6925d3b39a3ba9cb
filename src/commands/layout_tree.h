// The layout module's top-level commands, as they stand in the tree
// (layout_tree.cpp; listed once in app/command_tree.cpp).
#pragma once

#include <vector>

#include "cli/command_tree.h"
#include "commands/layout.h"

namespace tovi::commands {

std::vector<cli::CommandNode> layoutTree();

}  // namespace tovi::commands
