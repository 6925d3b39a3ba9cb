#include "cli/parser.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include <CLI/CLI.hpp>

#include "base/output.h"
#include "base/text.h"
#include "base/utf8.h"
#include "cli/argument_model.h"
#include "cli/command_tree.h"
#include "cli/values.h"

namespace tovi::cli {
namespace {

// ---- value checks (the parser reports their messages with the offending text)

std::string inQuotes(const std::string& text) {
  return "'" + base::toValidUtf8(text) + "'";
}

CLI::Validator checkFor(ValueType type) {
  switch (type) {
    case ValueType::Unsigned:
      return CLI::Validator(
          [](std::string& s) -> std::string {
            if (readUnsigned(s)) return {};
            return "invalid value " + inQuotes(s) +
                   ": expected an unsigned integer (decimal digits, 0 to 18446744073709551615)";
          },
          "");
    case ValueType::Number:
      return CLI::Validator(
          [](std::string& s) -> std::string {
            if (readNumber(s)) return {};
            return "invalid value " + inQuotes(s) + ": expected a number (e.g. 14, 13.5, 1e1)";
          },
          "");
    case ValueType::Position:
      return CLI::Validator(
          [](std::string& s) -> std::string {
            try {
              readPosition(s);
              return {};
            } catch (const ConversionError& e) {
              return e.what();
            }
          },
          "");
    case ValueType::Text:
    case ValueType::None:
      break;
  }
  return CLI::Validator(
      [](std::string& s) -> std::string {
        if (base::isValidUtf8(s)) return {};
        return "invalid value " + inQuotes(s) + ": the text is not valid UTF-8";
      },
      "");
}

CLI::Validator checkChoices(std::vector<std::string> choices) {
  return CLI::Validator(
      [choices](std::string& s) -> std::string {
        for (const auto& c : choices) {
          if (s == c) return {};
        }
        return "invalid value " + inQuotes(s) + ": possible values are " + base::join(choices, ", ");
      },
      "");
}

// ---- the parser built from the tree

struct Bound {
  const Argument* arg;
  CLI::Option* option;
};

struct ParserNode {
  const CommandNode* node = nullptr;
  CLI::App* app = nullptr;
  std::vector<Bound> args;
  std::vector<std::unique_ptr<ParserNode>> subs;
  CLI::App* helpApp = nullptr;
  CLI::Option* helpNames = nullptr;
};

// Values are read back from the options after the parse.
const CLI::callback_t acceptAll = [](const CLI::results_t&) { return true; };

void addArguments(ParserNode& pn) {
  // A required positional after an optional one ([TERMINAL] COMMAND) gets
  // the first word when it is the only one: the leaf's factory moves it
  // there and refuses a line without it, as the parser fills in order.
  bool optionalPositional = false;
  for (const Argument& a : pn.node->arguments) {
    CLI::Option* opt = nullptr;
    if (a.kind == ArgKind::Flag) {
      // A flag takes no value: "--json=false" is refused, not read as set.
      opt = pn.app->add_flag("--" + a.longName, a.help)->disable_flag_override();
    } else {
      std::string names = a.positional() ? a.valueName : "--" + a.longName;
      if (a.shortName != '\0') names = std::string("-") + a.shortName + "," + names;
      opt = pn.app->add_option(names, acceptAll, a.help);
      opt->type_name(a.positional() ? "" : a.valueName);
      const ArgumentModel model = modelOf(a);
      opt->check(checkFor(model.type));
      if (!model.values.empty()) opt->check(checkChoices(model.values));
      if (a.many && !a.positional()) {
        // One value each time, every time kept.
        opt->expected(1);
        opt->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
      } else if (a.many) {
        // At least one word when given at all: with 0 the parser takes the
        // positional as satisfied and refuses words after "--".
        opt->expected(1, CLI::detail::expected_max_vector_size);
        opt->allow_extra_args();
      }
      if (a.required && !(a.positional() && optionalPositional)) opt->required();
      if (a.positional() && !a.required) optionalPositional = true;
      if (a.defaultValue) opt->default_str(*a.defaultValue);
      if (a.kind == ArgKind::Shell) opt->description(a.help + " [" + base::join(shells(), ", ") + "]");
    }
    pn.args.push_back({&a, opt});
  }
}

// With `only`, the other subcommands of this node are left out.
void build(ParserNode& pn, const std::string* only = nullptr) {
  addArguments(pn);
  if (!pn.node->hasSubcommands()) return;
  pn.app->require_subcommand(1);
  for (const CommandNode& sub : pn.node->subcommands) {
    if (only && sub.name != *only) continue;
    auto child = std::make_unique<ParserNode>();
    child->node = &sub;
    child->app = pn.app->add_subcommand(sub.name, sub.about);
    if (!sub.footer.empty()) child->app->footer(sub.footer);
    build(*child);
    pn.subs.push_back(std::move(child));
  }
  pn.helpApp =
      pn.app->add_subcommand(std::string(kHelpSubcommand), std::string(kHelpSubcommandAbout));
  pn.helpNames =
      pn.helpApp->add_option("SUBCOMMAND", acceptAll, "The subcommand whose help to print");
  pn.helpNames->expected(0, 64)->allow_extra_args()->check(checkFor(ValueType::Text));
}

// The chain of commands the user named, root first.
std::vector<const ParserNode*> selectedPath(const ParserNode& root) {
  std::vector<const ParserNode*> path{&root};
  for (;;) {
    const ParserNode* here = path.back();
    const ParserNode* next = nullptr;
    for (const auto& sub : here->subs) {
      if (sub->app->parsed()) next = sub.get();
    }
    if (!next) return path;
    path.push_back(next);
  }
}

std::string displayName(const std::vector<const ParserNode*>& path) {
  std::vector<std::string> names;
  for (const ParserNode* pn : path) names.push_back(pn->node->name);
  return base::join(names, " ");
}

std::string helpText(const std::vector<const ParserNode*>& path) {
  const CLI::App* app = path.back()->app;
  return app->get_formatter()->make_help(app, displayName(path), CLI::AppFormatMode::Normal);
}

ParseOutcome usageError(const std::string& message, const std::vector<const ParserNode*>& path) {
  ParseOutcome o;
  o.status = out::kUsageStatus;
  o.err = "error: " + base::toValidUtf8(message) + "\n\nFor more information, try '" + displayName(path) +
          " --help'.\n";
  return o;
}

ParseOutcome showHelp(const std::vector<const ParserNode*>& path, bool onStdout) {
  ParseOutcome o;
  o.status = onStdout ? 0 : out::kUsageStatus;
  (onStdout ? o.out : o.err) = helpText(path);
  return o;
}

// `help [NAME...]` under the command at the end of `path`.
ParseOutcome helpFor(std::vector<const ParserNode*> path, const std::vector<std::string>& names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    const CLI::App* help = path.back()->helpApp;
    if (help && name == kHelpSubcommand && i + 1 == names.size()) {
      // The help of "help" itself.
      ParseOutcome o;
      o.out = help->get_formatter()->make_help(help, displayName(path) + " help",
                                               CLI::AppFormatMode::Normal);
      return o;
    }
    const ParserNode* next = nullptr;
    for (const auto& sub : path.back()->subs) {
      if (sub->node->name == name) next = sub.get();
    }
    if (!next) return usageError("unrecognized subcommand " + inQuotes(name), path);
    path.push_back(next);
  }
  return showHelp(path, true);
}

// The leaf's values as its factory reads them: the last occurrence of each
// option, defaults filled in, flags by presence.
Values valuesOf(const ParserNode& leaf) {
  std::map<std::string, std::string> text;
  std::set<std::string> flags;
  std::map<std::string, std::vector<std::string>> lists;
  std::set<std::string> declared;
  for (const Bound& b : leaf.args) {
    declared.insert(b.arg->id);
    if (b.arg->many) {
      lists[b.arg->id] = b.option->results();
    } else if (b.arg->kind == ArgKind::Flag) {
      if (b.option->count() > 0) flags.insert(b.arg->id);
    } else if (!b.option->results().empty()) {
      text[b.arg->id] = b.option->results().back();
    } else if (b.arg->defaultValue) {
      text[b.arg->id] = *b.arg->defaultValue;
    }
  }
  return Values(std::move(declared), std::move(text), std::move(flags), std::move(lists));
}

void collectValueOptions(const CommandNode& node, std::set<std::string>& longs,
                         std::set<char>& shorts) {
  for (const Argument& a : node.arguments) {
    if (a.positional() || !a.takesValue()) continue;
    longs.insert(a.longName);
    if (a.shortName != '\0') shorts.insert(a.shortName);
  }
  for (const CommandNode& sub : node.subcommands) collectValueOptions(sub, longs, shorts);
}

// The parser drops an empty value after "=" and reads the next word instead,
// and keeps the "=" of "-c=htop" in the value. Both are split into the option
// and its value first, so "--cwd=" means the empty text and "-c=htop" htop.
std::vector<std::string> splitValueForms(const std::vector<std::string>& args,
                                         const CommandNode& tree) {
  std::set<std::string> longs;
  std::set<char> shorts;
  collectValueOptions(tree, longs, shorts);
  std::vector<std::string> out;
  bool positionalOnly = false;
  for (const std::string& a : args) {
    if (positionalOnly || a == "--") {
      positionalOnly = true;
      out.push_back(a);
    } else if (a.size() > 3 && a.starts_with("--") && a.back() == '=' &&
               longs.count(a.substr(2, a.size() - 3)) > 0) {
      out.push_back(a.substr(0, a.size() - 1));
      out.emplace_back();
    } else if (a.size() >= 3 && a[0] == '-' && a[2] == '=' && shorts.count(a[1]) > 0) {
      out.push_back(a.substr(0, 2));
      out.push_back(a.substr(3));
    } else {
      out.push_back(a);
    }
  }
  return out;
}

// --window is global: it may stand before or after the command's words, so it
// is taken out before the parse. Nothing after "--" is an option.
struct WindowSplit {
  std::vector<std::string> rest;
  std::optional<std::string> window;
  bool missingValue = false;
};

WindowSplit takeWindowOption(const std::vector<std::string>& args) {
  const std::string name = "--" + std::string(kWindowOption);
  WindowSplit split;
  bool positionalOnly = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (positionalOnly || a == "--") {
      positionalOnly = true;
      split.rest.push_back(a);
    } else if (a == name) {
      if (i + 1 == args.size()) {
        split.missingValue = true;
        return split;
      }
      split.window = args[++i];
    } else if (a.starts_with(name + "=")) {
      split.window = a.substr(name.size() + 1);
    } else {
      split.rest.push_back(a);
    }
  }
  return split;
}

// The tree and its CLI11 apps, built for one parse (the apps keep its state).
// Given the command's first word, only that top-level command is built: a
// command line that starts with one cannot reach the others.
struct BuiltParser {
  const CommandNode& tree;
  CLI::App app{tree.about, tree.name};
  ParserNode root;
  bool partial = false;
  explicit BuiltParser(const CommandNode& whole, const std::string* firstWord = nullptr)
      : tree(whole) {
    app.set_version_flag("-V,--version", tree.name + " " + tree.version, "Print version");
    root.node = &tree;
    root.app = &app;
    partial = firstWord && std::any_of(tree.subcommands.begin(), tree.subcommands.end(),
                                       [&](const CommandNode& c) { return c.name == *firstWord; });
    build(root, partial ? firstWord : nullptr);
  }
};

ParseOutcome parseWith(BuiltParser& built, const WindowSplit& split);

}  // namespace

ParseOutcome parseWithWholeTree(const CommandNode& tree,
                                const std::vector<std::string>& argsWithoutProgramName) {
  BuiltParser whole(tree);
  return parseWith(whole, takeWindowOption(argsWithoutProgramName));
}

ParseOutcome parseCommandLine(const CommandNode& tree,
                              const std::vector<std::string>& argsWithoutProgramName) {
  WindowSplit split = takeWindowOption(argsWithoutProgramName);
  if (!split.rest.empty()) {
    // Building every command costs more than most commands' own work. Help
    // and errors come from the whole tree, so they read as they always did.
    BuiltParser one(tree, &split.rest.front());
    if (one.partial) {
      ParseOutcome o = parseWith(one, split);
      if (o.command) return o;
    }
  }
  BuiltParser whole(tree);
  return parseWith(whole, split);
}

namespace {

ParseOutcome parseWith(BuiltParser& built, const WindowSplit& split) {
  const CommandNode& tree = built.tree;
  CLI::App& app = built.app;
  ParserNode& root = built.root;

  if (split.rest.empty() && !split.window && !split.missingValue) return showHelp({&root}, false);
  if (split.missingValue) {
    return usageError("a value is required for '--" + std::string(kWindowOption) +
                          " <SEL>' but none was supplied",
                      {&root});
  }
  if (split.window && !base::isValidUtf8(*split.window)) {
    return usageError("invalid value " + inQuotes(*split.window) + ": the text is not valid UTF-8",
                      {&root});
  }
  if (split.rest.empty()) return showHelp({&root}, false);
  const std::vector<std::string> words = splitValueForms(split.rest, tree);
  std::vector<std::string> reversed(words.rbegin(), words.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return showHelp(selectedPath(root), true);
  } catch (const CLI::CallForAllHelp&) {
    return showHelp(selectedPath(root), true);
  } catch (const CLI::CallForVersion& e) {
    ParseOutcome o;
    o.out = std::string(e.what()) + "\n";
    return o;
  } catch (const CLI::RequiredError& e) {
    const auto path = selectedPath(root);
    const ParserNode* deepest = path.back();
    if (deepest->node->hasSubcommands() && deepest->app->get_subcommands().empty()) {
      const auto left = deepest->app->remaining();
      if (left.empty()) {
        // The help alone did not say what was wrong.
        ParseOutcome o = showHelp(path, false);
        std::string names;
        for (const CommandNode& sub : deepest->node->subcommands)
          names += (names.empty() ? "" : ", ") + sub.name;
        o.err += "\nerror: " + displayName(path) + " needs a subcommand: " + names + "\n";
        return o;
      }
      const std::string& word = left.front();
      if (!word.empty() && word[0] == '-') {
        return usageError("unexpected argument " + inQuotes(word), path);
      }
      return usageError("unrecognized subcommand " + inQuotes(word), path);
    }
    return usageError(e.what(), path);
  } catch (const CLI::ParseError& e) {
    return usageError(e.what(), selectedPath(root));
  }

  auto path = selectedPath(root);
  const ParserNode* leaf = path.back();
  // "help" is not in the tree, so the path ends at the command it belongs to.
  if (leaf->helpApp && leaf->helpApp->parsed()) return helpFor(path, leaf->helpNames->results());

  try {
    // Every leaf of the tree has a factory; the tree's tests parse them all.
    if (!leaf->node->make)
      throw ConversionError("no command value for '" + displayName(path) + "'");
    ParseOutcome o;
    o.command = leaf->node->make(valuesOf(*leaf));
    o.window = split.window;
    return o;
  } catch (const UndeclaredArgument&) {
    throw;
  } catch (const std::exception& e) {
    return usageError(e.what(), path);
  }
}

}  // namespace
}  // namespace tovi::cli
