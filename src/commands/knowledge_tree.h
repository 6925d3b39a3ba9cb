// The knowledge module's top-level commands, as they stand in the tree
// (knowledge_tree.cpp; listed once in app/command_tree.cpp).
#pragma once

#include <vector>

#include "cli/command_tree.h"
#include "commands/knowledge.h"

namespace tovi::commands {

std::vector<cli::CommandNode> knowledgeTree();

}  // namespace tovi::commands
