// What every command module shares. A module declares, for each of its
// commands, an options struct (what the command line filled in) and
//   int run(const Options&, Context&);
// which returns the exit status or throws base::Failure. The module's
// `Commands` list names its structs; the root checks that a leaf of the
// module's subtree (<module>_tree.cpp) makes each (app/command_tree.cpp).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "bridge/windows.h"

namespace tovi::commands {

// What a handler may reach besides its options.
struct Context {
  bridge::Transport& bridge;
  // How the window is chosen (--window and the environment); read by
  // `windows`, which lists the registry itself.
  bridge::SelectionInput selection = {};
  // The whole program on another command line, its status returned; mcp
  // runs one per tool call.
  std::function<int(const std::vector<std::string>&)> runCommandLine = {};
};

template <class... Options>
struct CommandList {};

}  // namespace tovi::commands
