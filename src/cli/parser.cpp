#include "cli/parser.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include <CLI/CLI.hpp>

#include "base/text.h"
#include "base/utf8.h"
#include "cli/command_tree.h"

namespace tovi::cli {
namespace {

constexpr int kUsageStatus = 2;

// ---- value checks (the parser reports their messages with the offending text)

std::optional<std::uint64_t> readUnsigned(std::string_view text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
  if (text.empty() || ec != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

std::optional<double> readNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

std::string inQuotes(const std::string& text) {
  return "'" + base::toValidUtf8(text) + "'";
}

CLI::Validator checkFor(ArgKind kind) {
  switch (kind) {
    case ArgKind::Unsigned:
      return CLI::Validator(
          [](std::string& s) -> std::string {
            if (readUnsigned(s)) return {};
            return "invalid value " + inQuotes(s) +
                   ": expected an unsigned integer (decimal digits, 0 to 18446744073709551615)";
          },
          "");
    case ArgKind::Number:
      return CLI::Validator(
          [](std::string& s) -> std::string {
            if (readNumber(s)) return {};
            return "invalid value " + inQuotes(s) + ": expected a number (e.g. 14, 13.5, 1e1)";
          },
          "");
    case ArgKind::Shell:
      return CLI::Validator(
          [](std::string& s) -> std::string {
            for (const auto& shell : shells()) {
              if (s == shell) return {};
            }
            return "invalid value " + inQuotes(s) + ": possible values are " +
                   base::join(shells(), ", ");
          },
          "");
    case ArgKind::Text:
    case ArgKind::Flag:
      break;
  }
  return CLI::Validator(
      [](std::string& s) -> std::string {
        if (base::isValidUtf8(s)) return {};
        return "invalid value " + inQuotes(s) + ": the text is not valid UTF-8";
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
      opt->check(checkFor(a.kind));
      if (a.required) opt->required();
      if (a.defaultValue) opt->default_str(*a.defaultValue);
      if (a.kind == ArgKind::Shell) opt->description(a.help + " [" + base::join(shells(), ", ") + "]");
    }
    pn.args.push_back({&a, opt});
  }
}

void build(ParserNode& pn) {
  addArguments(pn);
  if (!pn.node->hasSubcommands()) return;
  pn.app->require_subcommand(1);
  for (const CommandNode& sub : pn.node->subcommands) {
    auto child = std::make_unique<ParserNode>();
    child->node = &sub;
    child->app = pn.app->add_subcommand(sub.name, sub.about);
    build(*child);
    pn.subs.push_back(std::move(child));
  }
  pn.helpApp =
      pn.app->add_subcommand(std::string(kHelpSubcommand), std::string(kHelpSubcommandAbout));
  pn.helpNames =
      pn.helpApp->add_option("SUBCOMMAND", acceptAll, "The subcommand whose help to print");
  pn.helpNames->expected(0, 64)->allow_extra_args()->check(checkFor(ArgKind::Text));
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
  o.status = kUsageStatus;
  o.err = "error: " + base::toValidUtf8(message) + "\n\nFor more information, try '" + displayName(path) +
          " --help'.\n";
  return o;
}

ParseOutcome showHelp(const std::vector<const ParserNode*>& path, bool onStdout) {
  ParseOutcome o;
  o.status = onStdout ? 0 : kUsageStatus;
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

// ---- conversion from the parser's result to the command value

struct ConversionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Values {
 public:
  explicit Values(const ParserNode& leaf) {
    for (const Bound& b : leaf.args) {
      if (b.arg->kind == ArgKind::Flag) {
        if (b.option->count() > 0) flags_.insert(b.arg->id);
      } else if (!b.option->results().empty()) {
        text_[b.arg->id] = b.option->results().back();
      } else if (b.arg->defaultValue) {
        text_[b.arg->id] = *b.arg->defaultValue;
      }
    }
  }

  OptText optText(const std::string& id) const {
    auto it = text_.find(id);
    if (it == text_.end()) return std::nullopt;
    return it->second;
  }
  std::string text(const std::string& id) const {
    auto v = optText(id);
    if (!v) throw ConversionError("missing value for " + id);
    return *v;
  }
  bool flag(const std::string& id) const { return flags_.count(id) > 0; }
  std::optional<std::uint64_t> optUnsigned(const std::string& id) const {
    auto v = optText(id);
    if (!v) return std::nullopt;
    auto n = readUnsigned(*v);
    if (!n) throw ConversionError("bad unsigned value for " + id);
    return n;
  }
  std::uint64_t unsignedValue(const std::string& id) const {
    auto n = optUnsigned(id);
    if (!n) throw ConversionError("missing value for " + id);
    return *n;
  }
  OptNumber optNumber(const std::string& id) const {
    auto v = optText(id);
    if (!v) return std::nullopt;
    auto n = readNumber(*v);
    if (!n) throw ConversionError("bad number for " + id);
    return n;
  }

 private:
  std::map<std::string, std::string> text_;
  std::set<std::string> flags_;
};

Action actionOf(const std::string& name, bool allowNew) {
  if (name == "show") return Action::Show;
  if (name == "hide") return Action::Hide;
  if (name == "toggle") return Action::Toggle;
  if (allowNew && name == "new") return Action::New;
  throw ConversionError("unknown action " + name);
}

Shell shellOf(const std::string& name) {
  if (name == "bash") return Shell::Bash;
  if (name == "elvish") return Shell::Elvish;
  if (name == "fish") return Shell::Fish;
  if (name == "powershell") return Shell::Powershell;
  if (name == "zsh") return Shell::Zsh;
  throw ConversionError("unknown shell " + name);
}

CommandValue convert(const std::vector<std::string>& names, const Values& v) {
  const std::string& top = names.at(0);
  const std::string sub = names.size() > 1 ? names[1] : "";
  if (top == "open") return Open{v.text("path")};
  if (top == "reveal") return Reveal{v.text("path")};
  if (top == "preview") return Preview{v.text("path")};
  if (top == "extensions") {
    if (sub == "search") return Extensions{ExtensionsSearch{v.text("query")}};
    if (sub == "install") return Extensions{ExtensionsInstall{v.text("id")}};
    if (sub == "list") return Extensions{ExtensionsList{v.flag("all")}};
    if (sub == "status") return Extensions{ExtensionsStatus{v.text("id"), v.flag("latest")}};
    if (sub == "update") return Extensions{ExtensionsUpdate{v.optText("id")}};
  }
  if (top == "claude") {
    if (sub == "new") return Claude{ClaudeNew{}};
    if (sub == "context") return Claude{ClaudeContext{v.flag("json"), v.optText("session")}};
  }
  if (top == "mode") {
    if (sub == "claudecode") return Mode{ModeClaudeCode{}};
    if (sub == "claudetty") return Mode{ModeClaudeTty{}};
    if (sub == "tty") return Mode{ModeTty{v.optText("command"), v.optText("name")}};
    if (sub == "reset") return Mode{ModeReset{}};
  }
  if (top == "sidebar") return Sidebar{actionOf(sub, false)};
  if (top == "panel") return Panel{actionOf(sub, false)};
  if (top == "terminal") return Terminal{actionOf(sub, true)};
  if (top == "activity-bar") return ActivityBar{actionOf(sub, false)};
  if (top == "reload") return Reload{};
  if (top == "command") return Command{v.text("command"), v.optText("args")};
  if (top == "notify") return Notify{v.text("message"), v.text("level")};
  if (top == "config") {
    if (sub == "get") return Config{ConfigGet{v.text("key")}};
    if (sub == "set") return Config{ConfigSet{v.text("key"), v.text("value")}};
  }
  if (top == "theme") {
    if (sub == "get") return Theme{ThemeGet{}};
    if (sub == "set") return Theme{ThemeSet{v.text("theme")}};
  }
  if (top == "font") {
    if (sub == "get") return Font{FontGet{}};
    if (sub == "set") {
      return Font{FontSet{v.optText("editor_family"), v.optText("prose_family"),
                          v.optText("prose_code_family"), v.optNumber("editor_size"),
                          v.optNumber("terminal_size"), v.optNumber("prose_size"),
                          v.optNumber("prose_code_size")}};
    }
  }
  if (top == "font-size") {
    if (sub == "get") return FontSize{FontSizeGet{}};
    if (sub == "set") {
      return FontSize{FontSizeSet{v.optNumber("editor"), v.optNumber("terminal"),
                                  v.optNumber("prose"), v.optNumber("prose_code")}};
    }
  }
  if (top == "exec") {
    return Exec{v.text("command"), v.optText("cwd"), v.optUnsigned("timeout"), v.flag("json")};
  }
  if (top == "queue") {
    if (sub == "push") {
      return Queue{
          QueuePush{v.text("topic"), v.text("type"), v.optText("payload"), v.optUnsigned("ttl")}};
    }
    if (sub == "pull") {
      return Queue{QueuePull{v.optText("topic"), v.unsignedValue("max"), v.flag("peek")}};
    }
    if (sub == "status") return Queue{QueueStatus{}};
    if (sub == "clear") return Queue{QueueClear{v.optText("topic")}};
  }
  if (top == "container") return Container{};
  if (top == "apikey") {
    if (sub == "status") return Apikey{ApikeyStatus{}};
    if (sub == "set") return Apikey{ApikeySet{v.optText("value"), v.flag("stdin")}};
  }
  if (top == "install") return Install{};
  if (top == "health") return Health{};
  if (top == "completions") return Completions{shellOf(v.text("shell"))};
  throw ConversionError("no command value for '" + base::join(names, " ") + "'");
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

}  // namespace

std::string shellName(Shell shell) {
  return shells().at(static_cast<std::size_t>(shell));
}

ParseOutcome parseCommandLine(const std::vector<std::string>& argsWithoutProgramName) {
  const CommandNode tree = commandTree();
  CLI::App app(tree.about, tree.name);
  app.set_version_flag("-V,--version", tree.name + " " + tree.version, "Print version");
  ParserNode root;
  root.node = &tree;
  root.app = &app;
  build(root);

  if (argsWithoutProgramName.empty()) return showHelp({&root}, false);

  const std::vector<std::string> words = splitValueForms(argsWithoutProgramName, tree);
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
      if (left.empty()) return showHelp(path, false);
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

  std::vector<std::string> names;
  for (std::size_t i = 1; i < path.size(); ++i) names.push_back(path[i]->node->name);
  try {
    if (names.empty()) throw ConversionError("no command given");
    ParseOutcome o;
    o.command = convert(names, Values(*leaf));
    return o;
  } catch (const std::exception& e) {
    return usageError(e.what(), path);
  }
}

}  // namespace tovi::cli
