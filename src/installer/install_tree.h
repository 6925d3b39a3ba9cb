// The install module's top-level command, as it stands in the tree
// (install_tree.cpp; listed once in app/command_tree.cpp).
#pragma once

#include <vector>

#include "cli/command_tree.h"
#include "installer/install.h"

namespace tovi::installer {

// `commandTree` builds the whole tree, which install writes completions from.
std::vector<cli::CommandNode> installTree(cli::TreeSource commandTree);

}  // namespace tovi::installer
