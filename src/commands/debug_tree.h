// The debug module's top-level command, as it stands in the tree
// (debug_tree.cpp; listed once in app/command_tree.cpp).
#pragma once

#include <vector>

#include "cli/command_tree.h"
#include "commands/debug.h"

namespace tovi::commands {

std::vector<cli::CommandNode> debugTree();

}  // namespace tovi::commands
