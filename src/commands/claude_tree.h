// The claude module's top-level commands, as they stand in the tree
// (claude_tree.cpp; listed once in app/command_tree.cpp).
#pragma once

#include <vector>

#include "cli/command_tree.h"
#include "commands/claude.h"

namespace tovi::commands {

std::vector<cli::CommandNode> claudeTree();

}  // namespace tovi::commands
