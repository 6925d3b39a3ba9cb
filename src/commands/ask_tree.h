// The ask module's top-level commands, as they stand in the tree
// (ask_tree.cpp; listed once in app/command_tree.cpp).
#pragma once

#include <vector>

#include "cli/command_tree.h"
#include "commands/ask.h"

namespace tovi::commands {

std::vector<cli::CommandNode> askTree();

}  // namespace tovi::commands
