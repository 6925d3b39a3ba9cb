/*
 * Turns the command tree into a flat list of nodes and supplies the quoting the shell scripts
 * need. flattenTree collects the root's named options and hands them to a recursion, in which each
 * command adds its own options, positionals and children along with the parser's --help and help
 * entries. valueOptionsByName then narrows a finished list to the options that take a value. The
 * quoting functions work on text alone and share no state with the walk.
 */
#include "installer/completions/walk.h"

#include <cctype>
#include <set>

namespace tovi::installer::completion {
namespace {

using cli::Argument;
using cli::CommandNode;

Option optionOf(const Argument& a) {
  Option o;
  o.longName = "--" + a.longName;
  if (a.shortName != '\0') o.shortName = std::string("-") + a.shortName;
  o.valueName = a.valueName;
  o.help = a.help;
  o.repeats = a.many;
  o.value = cli::modelOf(a);
  return o;
}

Option parserFlag(std::string longName, std::string shortName, std::string help) {
  Option o;
  o.longName = std::move(longName);
  o.shortName = std::move(shortName);
  o.help = std::move(help);
  o.value.type = cli::ValueType::None;
  o.value.completes = cli::Completes::Nothing;
  return o;
}

// The root's options are read wherever they stand (--window), so every
// command offers them.
void flatten(const CommandNode& cmd, std::vector<std::string> path, bool isRoot,
             const std::vector<Option>& global, std::vector<Node>& out) {
  Node node;
  node.path = path;
  // The root meets the same options in its own arguments below, so adding the global ones here too
  // would list each of them twice.
  if (!isRoot) node.options = global;
  for (const Argument& a : cmd.arguments) {
    if (a.positional()) {
      node.positionals.push_back({a.valueName, a.help, a.required, a.many, cli::modelOf(a)});
    } else {
      node.options.push_back(optionOf(a));
    }
  }
  node.options.push_back(parserFlag("--help", "-h", "Print help"));
  if (isRoot) node.options.push_back(parserFlag("--version", "-V", "Print version"));
  for (const CommandNode& sub : cmd.subcommands) node.children.push_back({sub.name, sub.about});
  if (cmd.hasSubcommands()) {
    node.children.push_back(
        {std::string(cli::kHelpSubcommand), std::string(cli::kHelpSubcommandAbout)});
  }
  // The node goes in before the recursion, so a command precedes its subcommands. It is moved from
  // here; the code below reads cmd and path instead.
  out.push_back(std::move(node));

  for (const CommandNode& sub : cmd.subcommands) {
    auto subPath = path;
    subPath.push_back(sub.name);
    flatten(sub, subPath, false, global, out);
  }
  if (cmd.hasSubcommands()) {
    // The parser's help subcommand takes the name of a sibling to explain.
    Node help;
    help.path = path;
    help.path.push_back(std::string(cli::kHelpSubcommand));
    help.options = global;
    help.options.push_back(parserFlag("--help", "-h", "Print help"));
    Positional topic{"SUBCOMMAND", "", false, false, {}};
    for (const CommandNode& sub : cmd.subcommands) topic.value.values.push_back(sub.name);
    topic.value.completes = cli::Completes::Fixed;
    help.positionals.push_back(std::move(topic));
    out.push_back(std::move(help));
  }
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string s;
  for (std::size_t i = 0; i < text.size();) {
    // Near the end substr returns a shorter piece, which cannot match. An empty from would match
    // without moving i on, so callers must pass at least one character.
    if (text.substr(i, from.size()) == from) {
      s.append(to);
      i += from.size();
    } else {
      s.push_back(text[i++]);
    }
  }
  return s;
}

}  // namespace

std::vector<std::string> Option::names() const {
  if (shortName.empty()) return {longName};
  return {shortName, longName};
}

std::vector<Node> flattenTree(const CommandNode& root) {
  std::vector<Option> global;
  for (const Argument& a : root.arguments) {
    if (!a.positional()) global.push_back(optionOf(a));
  }
  std::vector<Node> nodes;
  flatten(root, {}, true, global, nodes);
  return nodes;
}

std::vector<Option> valueOptionsByName(const std::vector<Node>& nodes) {
  std::vector<Option> found;
  std::set<std::string> named;
  for (const Node& n : nodes) {
    for (const Option& o : n.options) {
      // A flag is turned away before its name is recorded. insert reports false for a long name
      // seen earlier, so the first option of that name stays.
      if (o.takesValue() && named.insert(o.longName).second) found.push_back(o);
    }
  }
  return found;
}

std::string valuesCommand(const cli::ArgumentModel& value, std::string_view program) {
  std::string line(program);
  for (const auto& w : value.command) line += " " + w;
  return line + " 2>/dev/null";
}

std::string posixQuote(std::string_view s) {
  return "'" + replaceAll(s, "'", "'\\''") + "'";
}

std::string fishQuote(std::string_view s) {
  return "'" + replaceAll(replaceAll(s, "\\", "\\\\"), "'", "\\'") + "'";
}

std::string doubledQuote(std::string_view s) {
  return "'" + replaceAll(s, "'", "''") + "'";
}

// An apostrophe closes, escapes and reopens the quotes; the others have a
// meaning inside the entries.
std::string zshEscape(std::string_view s) {
  std::string e;
  for (char c : s) {
    if (c == '\'') {
      e += "'\\''";
      continue;
    }
    // For example, a:b [c] becomes a\:b \[c\].
    if (c == '\\' || c == ':' || c == '[' || c == ']') e.push_back('\\');
    e.push_back(c);
  }
  return e;
}

std::string identifier(std::string_view program) {
  std::string id;
  // isalnum is undefined for negative values, which a plain char may hold, hence the cast.
  // tovi-vscode becomes tovi_vscode.
  for (char c : program) id.push_back((std::isalnum(static_cast<unsigned char>(c)) != 0) ? c : '_');
  return id;
}

}  // namespace tovi::installer::completion
