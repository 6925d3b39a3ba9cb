// What every command module shares. A module declares, for each of its
// commands, an options struct (what the command line filled in) and
//   int run(const Options&, Context&);
// which returns the exit status or throws base::Failure. The module's
// `Commands` list names its structs; the parsed-command variant is built
// from those lists (cli/command_value.h).
#pragma once

#include <functional>
#include <string>
#include <variant>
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

namespace detail {
template <class... Lists>
struct Joined;
template <class... Options>
struct Joined<CommandList<Options...>> {
  using type = std::variant<Options...>;
};
template <class... A, class... B, class... Rest>
struct Joined<CommandList<A...>, CommandList<B...>, Rest...>
    : Joined<CommandList<A..., B...>, Rest...> {};
}  // namespace detail

// One std::variant holding every struct of every list given.
template <class... Lists>
using VariantOf = typename detail::Joined<Lists...>::type;

}  // namespace tovi::commands
