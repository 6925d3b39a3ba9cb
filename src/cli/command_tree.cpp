#include "cli/command_tree.h"

#include <string>
#include <utility>

#include "base/version.h"
#include "bridge/protocol.h"

namespace tovi::cli {
namespace {

using namespace commands;
using installer::Completions;
using installer::Install;

Argument positional(std::string id, std::string valueName, bool required, std::string help,
                    ArgKind kind = ArgKind::Text) {
  Argument a;
  a.id = std::move(id);
  a.valueName = std::move(valueName);
  a.kind = kind;
  a.required = required;
  a.help = std::move(help);
  return a;
}

Argument option(std::string id, std::string valueName, ArgKind kind, std::string help,
                std::optional<std::string> defaultValue = std::nullopt, char shortName = '\0') {
  Argument a;
  a.id = id;
  a.longName = std::move(id);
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

// A command that runs: its arguments and how its value is made from them.
CommandNode leaf(std::string name, std::string about, std::vector<Argument> args,
                 MakeCommand make) {
  CommandNode c;
  c.name = std::move(name);
  c.about = std::move(about);
  c.arguments = std::move(args);
  c.make = std::move(make);
  return c;
}

// A command that only names subcommands.
CommandNode group(std::string name, std::string about, std::vector<CommandNode> subs) {
  CommandNode c;
  c.name = std::move(name);
  c.about = std::move(about);
  c.subcommands = std::move(subs);
  return c;
}

// The value of a command without arguments.
template <class Options>
CommandValue plain(const Values&) {
  return Options{};
}

template <class Options, Action action>
CommandValue acting(const Values&) {
  return Options{action};
}

// sidebar, panel and activity-bar share one set of actions.
template <class Options>
std::vector<CommandNode> visibilityActions() {
  return {
      leaf("show", "Show (guaranteed visible)", {}, acting<Options, Action::Show>),
      leaf("hide", "Hide (guaranteed hidden)", {}, acting<Options, Action::Hide>),
      leaf("toggle", "Toggle (flip current state)", {}, acting<Options, Action::Toggle>),
  };
}

Argument choice(std::string id, std::string valueName, std::vector<std::string> choices,
                std::string help) {
  Argument a = option(std::move(id), std::move(valueName), ArgKind::Text, std::move(help));
  a.choices = std::move(choices);
  return a;
}

SourcePosition positionValue(const std::string& text) {
  PositionParts p = readPosition(text);
  return SourcePosition{std::move(p.path), p.line, p.column};
}

// PATH:LINE:COL for the language questions; a bad one is a usage error.
Argument positionArgument() {
  return positional("position", "PATH:LINE:COL", true,
                    "Where to ask: file, line and column, 1-based as compilers print them",
                    ArgKind::Position);
}

const std::string kMaxHelp = "Show at most this many (the answer says when it was cut)";

std::uint64_t atLeastOne(const Values& v, const std::string& id) {
  const std::uint64_t n = v.unsignedValue(id);
  if (n == 0) throw ConversionError("--" + id + " must be at least 1");
  return n;
}

const std::string kExecTimeoutHelp =
    "Timeout in seconds (default " + std::to_string(bridge::kExecStreamTimeoutSec) +
    " streaming, " + std::to_string(bridge::kExecBufferedTimeoutSec) + " buffered)";

}  // namespace

const CommandNode* CommandNode::find(std::string_view sub) const {
  for (const auto& s : subcommands) {
    if (s.name == sub) return &s;
  }
  return nullptr;
}

const std::vector<std::string>& shells() {
  static const std::vector<std::string> kShells = {"bash", "elvish", "fish", "powershell", "zsh"};
  return kShells;
}

std::string shellName(Shell shell) {
  return shells().at(static_cast<std::size_t>(shell));
}

Shell shellNamed(std::string_view name) {
  for (std::size_t i = 0; i < shells().size(); ++i) {
    if (shells()[i] == name) return static_cast<Shell>(i);
  }
  throw ConversionError("unknown shell " + std::string(name));
}

CommandNode commandTree() {
  using K = ArgKind;
  CommandNode root =
      group(std::string(base::kProgramName), "Control VS Code from Docker processes", {});
  root.version = std::string(base::kVersion);
  // Read by the parser wherever it stands on the command line (parser.cpp).
  root.arguments = {option(std::string(kWindowOption), "SEL", K::Text,
                           "The editor window to reach: a port, a window id or a path "
                           "(see tovi-vscode windows)")};

  root.subcommands = {
      leaf("open", "Open a file in VS Code",
           {positional("path", "PATH", true, "File path to open")},
           [](const Values& v) { return Open{v.text("path")}; }),
      leaf("reveal", "Reveal a file or folder in the VS Code Explorer sidebar",
           {positional("path", "PATH", true, "Path to reveal")},
           [](const Values& v) { return Reveal{v.text("path")}; }),
      leaf("preview", "Preview a Markdown file",
           {positional("path", "PATH", true, "Markdown file path")},
           [](const Values& v) { return Preview{v.text("path")}; }),
      group("extensions", "Manage extensions",
            {
                leaf("search", "Search the Extensions sidebar",
                     {positional("query", "QUERY", true, "")},
                     [](const Values& v) { return ExtensionsSearch{v.text("query")}; }),
                leaf("install", "Install an extension by ID", {positional("id", "ID", true, "")},
                     [](const Values& v) { return ExtensionsInstall{v.text("id")}; }),
                leaf("list", "List installed extensions (with AI assistant summary)",
                     {flag("all", "Include built-in extensions")},
                     [](const Values& v) { return ExtensionsList{v.flag("all")}; }),
                leaf("status", "Show one extension: version, running state, pending update",
                     {positional("id", "ID", true, "Extension ID (e.g. anthropic.claude-code)"),
                      flag("latest", "Also query the gallery for the latest version")},
                     [](const Values& v) {
                       return ExtensionsStatus{v.text("id"), v.flag("latest")};
                     }),
                leaf("update", "Update one extension by ID, or all when omitted",
                     {positional("id", "ID", false, "Extension ID (omit to update all)")},
                     [](const Values& v) { return ExtensionsUpdate{v.optText("id")}; }),
            }),
      group("claude", "Claude Code operations",
            {
                leaf("new", "Open a new Claude Code conversation", {}, plain<ClaudeNew>),
                leaf("context", "Open the Claude Context Viewer panel",
                     {flag("json", "Output context data as JSON instead of opening the panel"),
                      option("session", "SESSION", K::Text,
                             "Session ID to view (defaults to most recent)")},
                     [](const Values& v) {
                       return ClaudeContext{v.flag("json"), v.optText("session")};
                     }),
            }),
      group(
          "mode", "Switch VS Code UI mode",
          {
              leaf("claudecode", "Enter Claude Code-only mode (clean screen, just AI chat panel)",
                   {}, plain<ModeClaudeCode>),
              leaf("claudetty", "Enter Claude TTY mode (clean screen, terminal running claude CLI)",
                   {}, plain<ModeClaudeTty>),
              leaf("tty",
                   "Enter generic TTY mode (clean screen, full-screen terminal, optional "
                   "command)",
                   {option("command", "COMMAND", K::Text, "Command to run in the terminal",
                           std::nullopt, 'c'),
                    option("name", "NAME", K::Text, "Terminal tab name", std::nullopt, 'n')},
                   [](const Values& v) {
                     return ModeTty{v.optText("command"), v.optText("name")};
                   }),
              leaf("reset", "Reset to default VS Code layout", {}, plain<ModeReset>),
          }),
      group("sidebar", "Control the primary sidebar (left)", visibilityActions<Sidebar>()),
      group("panel", "Control the bottom panel (terminal, output, etc.)",
            visibilityActions<Panel>()),
      group("terminal", "Control the integrated terminal",
            {
                leaf("show", "Show the terminal", {}, acting<Terminal, Action::Show>),
                leaf("hide", "Hide the terminal", {}, acting<Terminal, Action::Hide>),
                leaf("toggle", "Toggle the terminal", {}, acting<Terminal, Action::Toggle>),
                leaf("new", "Create a new terminal", {}, acting<Terminal, Action::New>),
            }),
      group("activity-bar", "Control the activity bar (left icon strip)",
            visibilityActions<ActivityBar>()),
      leaf("reload", "Reload the VS Code window", {}, plain<Reload>),
      leaf("command", "Run any VS Code command (escape hatch)",
           {positional("command", "COMMAND", true, "VS Code command ID"),
            option("args", "ARGS", K::Text, "Optional JSON arguments array")},
           [](const Values& v) {
             return Command{v.text("command"), v.optText("args")};
           }),
      leaf("notify", "Show a toast notification in VS Code",
           {positional("message", "MESSAGE", true, "Message text"),
            option("level", "LEVEL", K::Text, "Level: info, warning, error", "info")},
           [](const Values& v) {
             return Notify{v.text("message"), v.text("level")};
           }),
      group(
          "config", "Get or set any VS Code setting (applies live, no reload)",
          {
              leaf("get", "Read a setting's effective value (plus default/global/workspace layers)",
                   {positional("key", "KEY", true,
                               "Dotted settings key, e.g. workbench.colorTheme")},
                   [](const Values& v) { return ConfigGet{v.text("key")}; }),
              leaf("set", "Set a setting in User (Global) settings — applies live, no reload",
                   {positional("key", "KEY", true, "Dotted settings key"),
                    positional("value", "VALUE", true,
                               "Value (parsed as JSON when possible, else string)")},
                   [](const Values& v) {
                     return ConfigSet{v.text("key"), v.text("value")};
                   }),
          }),
      group("theme", "Get or set the color theme (applies live, no reload)",
            {
                leaf("get", "Show active theme, preferred dark/light, and all available themes", {},
                     plain<ThemeGet>),
                leaf("set", "Switch the color theme live",
                     {positional("theme", "THEME", true,
                                 "Theme id or label from 'tovi-vscode theme get'")},
                     [](const Values& v) { return ThemeSet{v.text("theme")}; }),
            }),
      group("font", "Get or set fonts (editor, terminal, chat prose/code) — applies live",
            {
                leaf("get", "Show all font settings plus the truly rendered (resolved) families",
                     {}, plain<FontGet>),
                leaf("set", "Set any of the font families/sizes — applies live",
                     {
                         option("editor_family", "EDITOR_FAMILY", K::Text, "editor.fontFamily"),
                         option("prose_family", "PROSE_FAMILY", K::Text,
                                "chat.fontFamily (chat prose)"),
                         option("prose_code_family", "PROSE_CODE_FAMILY", K::Text,
                                "chat.editor.fontFamily (chat code blocks)"),
                         option("editor_size", "EDITOR_SIZE", K::Number, "editor.fontSize"),
                         option("terminal_size", "TERMINAL_SIZE", K::Number,
                                "terminal.integrated.fontSize"),
                         option("prose_size", "PROSE_SIZE", K::Number, "chat.fontSize"),
                         option("prose_code_size", "PROSE_CODE_SIZE", K::Number,
                                "chat.editor.fontSize"),
                     },
                     [](const Values& v) {
                       return FontSet{v.optText("editor_family"),     v.optText("prose_family"),
                                      v.optText("prose_code_family"), v.optNumber("editor_size"),
                                      v.optNumber("terminal_size"),   v.optNumber("prose_size"),
                                      v.optNumber("prose_code_size")};
                     }),
            }),
      group("font-size", "Get or set font sizes only (editor, terminal, prose, prose code)",
            {
                leaf("get", "Show the four font sizes (editor, terminal, prose, prose code)", {},
                     plain<FontSizeGet>),
                leaf("set", "Set any of the font sizes — applies live",
                     {
                         option("editor", "EDITOR", K::Number, "editor.fontSize"),
                         option("terminal", "TERMINAL", K::Number, "terminal.integrated.fontSize"),
                         option("prose", "PROSE", K::Number, "chat.fontSize"),
                         option("prose_code", "PROSE_CODE", K::Number, "chat.editor.fontSize"),
                     },
                     [](const Values& v) {
                       return FontSizeSet{v.optNumber("editor"), v.optNumber("terminal"),
                                          v.optNumber("prose"), v.optNumber("prose_code")};
                     }),
            }),
      leaf("exec", "Run a shell command in the container (streams output live by default)",
           {
               positional("command", "COMMAND", true, "Shell command to run (bash -lc)"),
               option("cwd", "CWD", K::Text, "Working directory"),
               option("timeout", "TIMEOUT", K::Unsigned, kExecTimeoutHelp),
               flag("json", "Buffered mode: wait for completion, print JSON result"),
           },
           [](const Values& v) {
             return Exec{v.text("command"), v.optText("cwd"), v.optUnsigned("timeout"),
                         v.flag("json")};
           }),
      group(
          "queue", "Shared event queue between container processes and the QD/QW frontend",
          {
              leaf("push", "Push an event for the frontend to pull",
                   {
                       positional("topic", "TOPIC", true, "Topic, e.g. login, progress"),
                       option("type", "TYPE", K::Text, "Event type, e.g. refresh-needed", "event"),
                       option("payload", "PAYLOAD", K::Text, "JSON payload"),
                       option("ttl", "TTL", K::Unsigned,
                              "Expire after this many seconds if never pulled"),
                   },
                   [](const Values& v) {
                     return QueuePush{v.text("topic"), v.text("type"), v.optText("payload"),
                                      v.optUnsigned("ttl")};
                   }),
              leaf("pull", "Pull (consume) events; --peek reads without consuming",
                   {
                       option("topic", "TOPIC", K::Text, "Only this topic"),
                       option("max", "MAX", K::Unsigned, "Max events to pull", "50"),
                       flag("peek", "Read without consuming"),
                   },
                   [](const Values& v) {
                     return QueuePull{v.optText("topic"), v.unsignedValue("max"), v.flag("peek")};
                   }),
              leaf("status", "Show queue depth and per-topic counts", {}, plain<QueueStatus>),
              leaf("clear", "Clear all events, or one topic with --topic",
                   {option("topic", "TOPIC", K::Text, "")},
                   [](const Values& v) { return QueueClear{v.optText("topic")}; }),
          }),
      leaf("container", "Show container identity: qd/qw, OS, kernel, key env vars", {},
           plain<Container>),
      group(
          "apikey", "Query or refresh the container's Tovi api key (/var/run/tovi/api-key)",
          {
              leaf("status", "Check the key file: exists, size, age, fingerprint", {},
                   plain<ApikeyStatus>),
              leaf("set", "Write a fresh key (from arg or --stdin) after a frontend login refresh",
                   {positional("value", "VALUE", false, "The new key value (omit with --stdin)"),
                    flag("stdin", "Read the key from stdin instead")},
                   [](const Values& v) {
                     return ApikeySet{v.optText("value"), v.flag("stdin")};
                   }),
          }),
      leaf("install", "Install everything: VS Code extension, skill, bash completions", {},
           plain<Install>),
      leaf("health", "Check if the extension is running", {}, plain<Health>),
      leaf("windows", "List the open VS Code windows; * marks the one commands reach",
           {flag("json", "Output as JSON")},
           [](const Values& v) { return Windows{v.flag("json")}; }),
      // What the editor knows, for agents.
      leaf("diagnostics", "List the problems (errors, warnings) the editor holds, for files or all",
           {[] {
              Argument a = positional("paths", "PATH", false,
                                      "Files or folders to report on (default: every file)");
              a.many = true;
              return a;
            }(),
            choice("severity", "SEVERITY", kSeverities, "Show only this level and worse"),
            choice("fail_on", "SEVERITY", kSeverities,
                   "Exit with status 3 when a problem at this level or worse is present"),
            option("wait", "SEC", K::Unsigned,
                   "Open the files first and wait up to SEC seconds for their problems to settle"),
            flag("json", "Output as JSON")},
           [](const Values& v) {
             return Diagnostics{v.texts("paths"), v.optText("severity"), v.optText("fail_on"),
                                v.optUnsigned("wait"), v.flag("json")};
           }),
      leaf("symbols", "List a file's symbols as a tree, or search the workspace's symbols",
           {positional("path", "PATH", false, "The file whose symbols to list"),
            option("workspace", "QUERY", K::Text, "Search symbols across the workspace instead"),
            option("max", "N", K::Unsigned, kMaxHelp, "100"), flag("json", "Output as JSON")},
           [](const Values& v) {
             return Symbols{v.optText("path"), v.optText("workspace"), atLeastOne(v, "max"),
                            v.flag("json")};
           }),
      leaf("definition", "Show where the name at a position is defined",
           {positionArgument(), flag("json", "Output as JSON")},
           [](const Values& v) {
             return Definition{positionValue(v.text("position")), v.flag("json")};
           }),
      leaf("references", "List where the name at a position is used",
           {positionArgument(), option("max", "N", K::Unsigned, kMaxHelp, "100"),
            flag("json", "Output as JSON")},
           [](const Values& v) {
             return References{positionValue(v.text("position")), atLeastOne(v, "max"),
                               v.flag("json")};
           }),
      leaf("hover", "Show the hover text (type, documentation) at a position",
           {positionArgument(), flag("json", "Output as JSON")},
           [](const Values& v) { return Hover{positionValue(v.text("position")), v.flag("json")}; }),
      leaf("editors", "List the open tabs: path, modified, active, visible lines",
           {flag("json", "Output as JSON")},
           [](const Values& v) { return Editors{v.flag("json")}; }),
      leaf("selection", "Show the active editor's path, selections and selected text",
           {flag("json", "Output as JSON")},
           [](const Values& v) { return Selection{v.flag("json")}; }),
      leaf("completions", "Generate shell completions (bash, zsh, fish, elvish, powershell)",
           {positional("shell", "SHELL", true, "Shell type", K::Shell)},
           [](const Values& v) { return Completions{shellNamed(v.text("shell"))}; }),
  };
  return root;
}

}  // namespace tovi::cli
