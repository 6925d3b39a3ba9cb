// The files module's top-level commands, as they stand in the tree
// (files_tree.cpp; listed once in app/command_tree.cpp).
#pragma once

#include <vector>

#include "cli/command_tree.h"
#include "commands/files.h"

namespace tovi::commands {

std::vector<cli::CommandNode> filesTree();

}  // namespace tovi::commands
