// Shell completion scripts written from the program's own command tree, and
// their installation for bash.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/command_tree.h"
#include "cli/shells.h"
#include "commands/command.h"


namespace tovi::installer {

struct InstallPaths;

struct Completions {
  cli::Shell shell;
  // The whole tree the script is written from; set by the leaf, not read
  // from the line.
  cli::TreeSource commandTree = nullptr;
  bool operator==(const Completions& other) const { return shell == other.shell; }
};

inline constexpr std::string_view kCompletionsMarker = "# tovi-vscode completions";
inline constexpr std::string_view kCompletionsLoaderLine =
    "command -v tovi-vscode >/dev/null && eval \"$(tovi-vscode completions bash 2>/dev/null)\"";

// The script for `shell` ("bash", "elvish", "fish", "powershell", "zsh")
// registering completion for `programName`; nullopt for another shell.
std::optional<std::string> completionScript(const cli::CommandNode& root,
                                            std::string_view shell, std::string_view programName);

// `tovi-vscode completions SHELL`: prints the script; returns the exit status.
int run(const Completions& c, commands::Context& ctx);

using CompletionsCommands = commands::CommandList<Completions>;

// Steps 4 and 5 of install: the bash-completion file and the .bashrc line.
// False when either could not be written (its error line is printed).
bool installBashCompletions(const InstallPaths& paths);

}  // namespace tovi::installer
