// The extensions module's top-level commands, as they stand in the tree
// (extensions_tree.cpp; listed once in app/command_tree.cpp).
#pragma once

#include <vector>

#include "cli/command_tree.h"
#include "commands/extensions.h"

namespace tovi::commands {

std::vector<cli::CommandNode> extensionsTree();

}  // namespace tovi::commands
