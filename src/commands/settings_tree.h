// The settings module's top-level commands, as they stand in the tree
// (settings_tree.cpp; listed once in app/command_tree.cpp).
#pragma once

#include <vector>

#include "cli/command_tree.h"
#include "commands/settings.h"

namespace tovi::commands {

std::vector<cli::CommandNode> settingsTree();

}  // namespace tovi::commands
