// The queue module's top-level commands, as they stand in the tree
// (queue_tree.cpp; listed once in app/command_tree.cpp).
#pragma once

#include <vector>

#include "cli/command_tree.h"
#include "commands/queue.h"

namespace tovi::commands {

std::vector<cli::CommandNode> queueTree();

}  // namespace tovi::commands
