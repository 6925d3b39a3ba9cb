// The container module's top-level commands, as they stand in the tree
// (container_tree.cpp; listed once in app/command_tree.cpp).
#pragma once

#include <vector>

#include "cli/command_tree.h"
#include "commands/container.h"

namespace tovi::commands {

std::vector<cli::CommandNode> containerTree();

}  // namespace tovi::commands
