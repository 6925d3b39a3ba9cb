/*
 * Builds the command tree's nodes by value: option, positional and flag make arguments, wrappers
 * such as required and many return an altered copy, and leaf and group assemble commands. The
 * wrappers therefore nest in any order, each setting one field. The shell list at the end maps
 * names to enum values and back.
 */
#include "cli/command_tree.h"

#include <string>
#include <utility>

namespace tovi::cli {

Argument positional(std::string id, std::string valueName, bool required, std::string help,
                    ArgKind kind) {
  Argument a;
  a.id = std::move(id);
  a.valueName = std::move(valueName);
  a.kind = kind;
  a.required = required;
  a.help = std::move(help);
  return a;
}

Argument option(std::string id, std::string valueName, ArgKind kind, std::string help,
                std::optional<std::string> defaultValue, char shortName) {
  Argument a;
  // Copied, not moved, because the next line moves from the same string.
  a.id = id;
  a.longName = std::move(id);
  // Only the long name gets hyphens; the id keeps its underscores.
  for (char& c : a.longName) {
    if (c == '_') c = '-';
  }
  a.shortName = shortName;
  a.valueName = std::move(valueName);
  a.kind = kind;
  a.defaultValue = std::move(defaultValue);
  a.help = std::move(help);
  return a;
}

Argument flag(std::string id, std::string help) {
  return option(std::move(id), "", ArgKind::Flag, std::move(help));
}

Argument required(Argument a) {
  a.required = true;
  return a;
}

Argument many(Argument a) {
  a.many = true;
  return a;
}

Argument choosing(Argument a, std::vector<std::string> choices) {
  a.choices = std::move(choices);
  return a;
}

CommandNode leaf(Effect effect, std::string name, std::string about, std::vector<Argument> args,
                 MakeCommand make) {
  CommandNode c;
  c.name = std::move(name);
  c.about = std::move(about);
  c.arguments = std::move(args);
  c.make = std::move(make);
  c.effect = effect;
  return c;
}

CommandNode streamed(CommandNode c) {
  c.streams = true;
  return c;
}

CommandNode group(std::string name, std::string about, std::vector<CommandNode> subs) {
  CommandNode c;
  c.name = std::move(name);
  c.about = std::move(about);
  c.subcommands = std::move(subs);
  return c;
}

// Looks at direct children by exact name. The pointer goes into `subcommands` and is invalid once
// that vector changes or the node is destroyed.
const CommandNode* CommandNode::find(std::string_view sub) const {
  for (const auto& s : subcommands) {
    if (s.name == sub) return &s;
  }
  return nullptr;
}

const std::vector<std::string>& shells() {
  // The order must match Shell's enumerators, since shellName indexes with the enum value and
  // shellNamed casts the index back: "fish" is 2 both ways.
  static const std::vector<std::string> kShells = {"bash", "elvish", "fish", "powershell", "zsh"};
  return kShells;
}

std::string shellName(Shell shell) {
  // at() throws std::out_of_range for a value beyond the list.
  return shells().at(static_cast<std::size_t>(shell));
}

Shell shellNamed(std::string_view name) {
  for (std::size_t i = 0; i < shells().size(); ++i) {
    if (shells()[i] == name) return static_cast<Shell>(i);
  }
  throw ConversionError("unknown shell " + std::string(name));
}

}  // namespace tovi::cli
