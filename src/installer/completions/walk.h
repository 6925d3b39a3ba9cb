// The command tree as every shell's completion script reads it: each command
// flattened with the words that lead to it, what may follow it and what each
// value completes to (cli::ArgumentModel). Each shell's emitter (bash.cpp,
// zsh.cpp, ...) turns these into its script; what decides which values a
// position gets is here, written once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/argument_model.h"
#include "cli/command_tree.h"

namespace tovi::installer::completion {

struct Option {
  std::string longName;   // "--all"
  std::string shortName;  // "-c" or empty
  std::string valueName;
  std::string help;
  bool repeats = false;  // may be given again (queue pull --type)
  cli::ArgumentModel value;
  bool takesValue() const { return value.completes != cli::Completes::Nothing; }
  // How the word before a value names the option: the short name first.
  std::vector<std::string> names() const;
};

struct Child {
  std::string name;
  std::string about;
};

struct Positional {
  std::string valueName;
  std::string help;
  bool required = false;
  bool many = false;
  cli::ArgumentModel value;
};

struct Node {
  std::vector<std::string> path;  // the words after the program name
  std::vector<Option> options;
  std::vector<Child> children;
  std::vector<Positional> positionals;
};

// Every command, the root first, each followed by its subcommands and then
// the parser's help subcommand (which completes the names of its siblings).
std::vector<Node> flattenTree(const cli::CommandNode& root);

// The options a value follows, for the shells that look only at the word
// before the cursor (elvish, PowerShell): one per long name, in the order
// they first appear. One name completes the same wherever it stands
// (CompletionModel.AnOptionNameCompletesAlikeEverywhere).
std::vector<Option> valueOptionsByName(const std::vector<Node>& nodes);

// The shell command line that prints a Live value's candidates; its failures
// (no editor running) stay quiet.
std::string valuesCommand(const cli::ArgumentModel& value, std::string_view program);

// Quoting for single-quoted strings of each shell.
std::string posixQuote(std::string_view s);
std::string fishQuote(std::string_view s);
std::string doubledQuote(std::string_view s);  // elvish and PowerShell
// Inside zsh _arguments / _describe entries, which stand in single quotes.
std::string zshEscape(std::string_view s);
// The program's name with every character but letters and digits as "_".
std::string identifier(std::string_view program);

std::string bashScript(const std::vector<Node>& nodes, std::string_view program);
std::string zshScript(const std::vector<Node>& nodes, std::string_view program);
std::string fishScript(const std::vector<Node>& nodes, std::string_view program);
std::string elvishScript(const std::vector<Node>& nodes, std::string_view program);
std::string powershellScript(const std::vector<Node>& nodes, std::string_view program);

}  // namespace tovi::installer::completion
