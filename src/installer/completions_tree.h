// The completions module's top-level command, as it stands in the tree
// (completions_tree.cpp; listed once in app/command_tree.cpp).
#pragma once

#include <vector>

#include "cli/command_tree.h"
#include "installer/completions.h"

namespace tovi::installer {

// `commandTree` builds the whole tree, which the scripts are written from.
std::vector<cli::CommandNode> completionsTree(cli::TreeSource commandTree);

}  // namespace tovi::installer
