/*
 * Builds the node for the mcp command. Its factory only stores the tree source, so the tree
 * containing this command is not built recursively here.
 */
#include "mcp/mcp_tree.h"

#include <string>

namespace tovi::mcp {

using namespace cli;

std::vector<CommandNode> mcpTree(TreeSource commandTree) {
  CommandNode c = leaf(Effect::Local, "mcp",
                       "Serve every editor command as a tool over the Model Context Protocol "
                       "(standard input/output)",
                       {}, [commandTree](const Values&) { return Mcp{commandTree}; });
  c.footer = std::string(kRegistration);
  return {c};
}

}  // namespace tovi::mcp
