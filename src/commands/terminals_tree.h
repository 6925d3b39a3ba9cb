// The terminals module's commands as they stand in the tree: `terminals`,
// `tasks` and `task` at the top (terminals_tree.cpp; listed once in
// app/command_tree.cpp), and `output` and `run`, which layout's `terminal`
// group takes beside its own.
#pragma once

#include <vector>

#include "cli/command_tree.h"
#include "commands/terminals.h"

namespace tovi::commands {

std::vector<cli::CommandNode> terminalsTree();
std::vector<cli::CommandNode> terminalGroupLeaves();

}  // namespace tovi::commands
