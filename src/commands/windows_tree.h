// The windows module's top-level commands, as they stand in the tree
// (windows_tree.cpp; listed once in app/command_tree.cpp).
#pragma once

#include <vector>

#include "cli/command_tree.h"
#include "commands/windows.h"

namespace tovi::commands {

std::vector<cli::CommandNode> windowsTree();

}  // namespace tovi::commands
