// The command line read against the command tree (command_tree.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/command_tree.h"
#include "cli/command_value.h"

namespace tovi::cli {

// What the parser made of a command line. Without a command, `status` says
// how to end (0 help or version, 2 usage error) and `out` / `err` hold the
// text for standard output / standard error.
struct ParseOutcome {
  std::optional<CommandValue> command;
  int status = 0;
  std::string out;
  std::string err;
  // --window SEL, from anywhere before "--".
  std::optional<std::string> window;
  bool operator==(const ParseOutcome&) const = default;
};

// Never exits or prints; the dispatcher acts on the outcome. `tree` is the
// whole vocabulary (app::commandTree).
ParseOutcome parseCommandLine(const CommandNode& tree,
                              const std::vector<std::string>& argsWithoutProgramName);

// The same, with every command of the tree built: what parseCommandLine
// must always agree with (it builds only the command named first).
ParseOutcome parseWithWholeTree(const CommandNode& tree,
                                const std::vector<std::string>& argsWithoutProgramName);

}  // namespace tovi::cli
