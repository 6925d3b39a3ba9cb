// The mcp module's top-level command, as it stands in the tree
// (mcp_tree.cpp; listed once in app/command_tree.cpp).
#pragma once

#include <vector>

#include "cli/command_tree.h"
#include "mcp/server.h"

namespace tovi::mcp {

// `commandTree` builds the whole tree, whose leaves the server offers as tools.
std::vector<cli::CommandNode> mcpTree(cli::TreeSource commandTree);

}  // namespace tovi::mcp
