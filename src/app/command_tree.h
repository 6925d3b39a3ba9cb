// The composition root of the vocabulary: every module's top-level commands
// joined under the program's name, in the order help and completions list
// them. The only place that knows every module.
#pragma once

#include <string>
#include <typeindex>
#include <vector>

#include "cli/command_tree.h"
#include "cli/parser.h"

namespace tovi::app {

// Builds the whole tree afresh; the root is "tovi-vscode".
cli::CommandNode commandTree();

// The command line read against commandTree().
cli::ParseOutcome parseCommandLine(const std::vector<std::string>& argsWithoutProgramName);

// Every options struct the modules' lists name; each needs a leaf that makes
// it (CommandTree.EveryCommandValueHasALeaf).
std::vector<std::type_index> listedCommands();

}  // namespace tovi::app
