// The program's command-line vocabulary as plain data. The parser, the help
// texts and the shell completion scripts are all built from this one tree;
// each leaf also says how its command's value is made from what was parsed.
// Each command module builds its own top-level commands with the helpers
// below (<module>_tree.cpp beside it); app/command_tree.cpp joins them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_value.h"
#include "cli/shells.h"
#include "cli/values.h"

namespace tovi::cli {

// What an argument is; how each kind is checked and completed is in
// argument_model.h (modelOf).
enum class ArgKind {
  Text,       // any valid UTF-8 text
  Flag,       // presence only, no value
  Unsigned,   // decimal digits, 0 to 18446744073709551615
  Number,     // what strtod reads (14, 13.5, 1e1, inf, nan)
  Shell,      // one of shells() (shells.h)
  Position,   // PATH:LINE:COL, line and column from 1 (readPosition, values.h)
  Directory,  // text naming a folder: shells complete folder names
};

struct Argument {
  std::string id;         // underscores: "editor_family"
  std::string longName;   // without dashes: "editor-family"; empty for positionals
  char shortName = '\0';  // 'c' for -c; '\0' when there is none
  std::string valueName;  // "EDITOR_FAMILY"; empty for flags
  ArgKind kind = ArgKind::Text;
  bool required = false;
  std::optional<std::string> defaultValue;  // parser default, shown in help
  std::string help;                         // empty when there is none
  // A last positional that takes every word left; an option that may be
  // given again, each time with one value.
  bool many = false;
  std::vector<std::string> choices;         // the only values allowed; empty for any
  // Words after the program name of a command that prints this option's
  // current values, one a line (shell completions run it); empty for none.
  std::vector<std::string> valuesFrom;

  bool positional() const { return longName.empty(); }
  bool takesValue() const { return kind != ArgKind::Flag; }
};

// What a leaf does to the editor and the container; the MCP tools' hints
// come from it. Every leaf states one (CommandTree.EveryLeafStatesItsEffect).
enum class Effect {
  Unstated,
  Local,    // never reaches the editor (install, completions, mcp): no tool
  Reads,    // only reads
  Acts,     // changes what the editor shows, or adds; nothing is lost
  Changes,  // changes files, settings, extensions or shared state
  Runs,     // runs commands
};

// Builds a leaf's command value; throws ConversionError when it cannot.
using MakeCommand = std::function<CommandValue(const Values&)>;

struct CommandNode {
  std::string name;
  std::string about;
  std::string version;                   // root only
  std::vector<Argument> arguments;       // positionals in match order
  std::vector<CommandNode> subcommands;  // in listing order
  MakeCommand make;                      // leaves only
  Effect effect = Effect::Unstated;      // leaves only
  // Output arrives over time (exec): an MCP call streams it as progress.
  bool streams = false;
  std::string footer;  // after the help's option list

  // Every command with subcommands requires one and also accepts the
  // parser's "help" subcommand, which is not listed in `subcommands`.
  bool hasSubcommands() const { return !subcommands.empty(); }
  const CommandNode* find(std::string_view sub) const;
};

// The name and about text of the parser's own "help" subcommand.
inline constexpr std::string_view kHelpSubcommand = "help";
inline constexpr std::string_view kHelpSubcommandAbout =
    "Print this message or the help of the given subcommand(s)";

// The root's one option, taken by every command that reaches the editor.
inline constexpr std::string_view kWindowOption = "window";

// Builds the whole tree afresh (app::commandTree): what the commands that
// read the vocabulary itself (completions, install, mcp) are handed.
using TreeSource = CommandNode (*)();

// Tree-building helpers for the modules' subtrees.

// A positional argument; `required` ones come first.
Argument positional(std::string id, std::string valueName, bool required, std::string help,
                    ArgKind kind = ArgKind::Text);
// An option; its long name is the id with hyphens for underscores.
Argument option(std::string id, std::string valueName, ArgKind kind, std::string help,
                std::optional<std::string> defaultValue = std::nullopt, char shortName = '\0');
Argument flag(std::string id, std::string help);
Argument required(Argument a);
// A last positional that takes every word left, or an option given again.
Argument many(Argument a);
Argument choosing(Argument a, std::vector<std::string> choices);

// A command that runs: what it does, its arguments and how its value is
// made from them.
CommandNode leaf(Effect effect, std::string name, std::string about, std::vector<Argument> args,
                 MakeCommand make);
// A leaf whose output arrives over time.
CommandNode streamed(CommandNode c);
// A command that only names subcommands.
CommandNode group(std::string name, std::string about, std::vector<CommandNode> subs);

// The value of a command without arguments.
template <class Options>
CommandValue plain(const Values&) {
  return Options{};
}

}  // namespace tovi::cli
