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

// A command that runs: what it does, its arguments and how its value is
// made from them.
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

// A leaf that has not said what it does yet (caught by the tree's tests).
[[maybe_unused]] CommandNode leaf(std::string name, std::string about, std::vector<Argument> args,
                 MakeCommand make) {
  return leaf(Effect::Unstated, std::move(name), std::move(about), std::move(args),
              std::move(make));
}

// A leaf whose output arrives over time.
CommandNode streamed(CommandNode c) {
  c.streams = true;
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
      leaf(Effect::Acts, "show", "Show (guaranteed visible)", {}, acting<Options, Action::Show>),
      leaf(Effect::Acts, "hide", "Hide (guaranteed hidden)", {}, acting<Options, Action::Hide>),
      leaf(Effect::Acts, "toggle", "Toggle (flip current state)", {}, acting<Options, Action::Toggle>),
  };
}

// How long a question waits, checked here so a bad value is a usage error.
std::uint64_t askTimeout(const Values& v) {
  const std::uint64_t t = v.unsignedValue("timeout");
  if (t == 0 || t > bridge::kAskMaxTimeoutSec) {
    throw ConversionError("--timeout must be 1 to " + std::to_string(bridge::kAskMaxTimeoutSec) +
                          " seconds");
  }
  return t;
}

// What every question takes besides its own arguments.
std::vector<Argument> questionOptions(std::vector<Argument> args) {
  args.push_back(option("timeout", "SEC", ArgKind::Unsigned,
                        "Withdraw the question after this many seconds (exit status 124)",
                        std::to_string(bridge::kAskDefaultTimeoutSec)));
  args.push_back(flag("json", "Print the answer as JSON: {ok, outcome, ...}"));
  return args;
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

CommandNode mcpLeaf() {
  CommandNode c = leaf(Effect::Local, "mcp",
                       "Serve every editor command as a tool over the Model Context Protocol "
                       "(standard input/output)",
                       {}, plain<mcp::Mcp>);
  c.footer = std::string(mcp::kRegistration);
  return c;
}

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
  root.arguments.back().valuesFrom = {"windows", "--ids"};

  root.subcommands = {
      leaf(Effect::Acts, "open",
           "Open a file in VS Code, optionally with the cursor at a line (a path with nothing "
           "there opens a new editor that saving creates)",
           {positional("path", "PATH[:LINE[:COL]]", true,
                       "File to open; a trailing :LINE or :LINE:COL (1-based) puts the cursor "
                       "there, unless a file of that whole name exists"),
            option("line", "N", K::Unsigned,
                   "Put the cursor on this line (1-based) and take PATH as it is, colons and all"),
            option("column", "N", K::Unsigned, "Column for --line (1-based; default 1)")},
           [](const Values& v) {
             const auto line = v.optUnsigned("line");
             const auto column = v.optUnsigned("column");
             if ((line && *line == 0) || (column && *column == 0)) {
               throw ConversionError("lines and columns start at 1");
             }
             if (column && !line) throw ConversionError("--column needs --line");
             return Open{v.text("path"), line, column};
           }),
      leaf(Effect::Acts, "reveal", "Reveal a file or folder in the VS Code Explorer sidebar",
           {positional("path", "PATH", true, "Path to reveal")},
           [](const Values& v) { return Reveal{v.text("path")}; }),
      leaf(Effect::Acts, "preview", "Preview a Markdown file",
           {positional("path", "PATH", true, "Markdown file path")},
           [](const Values& v) { return Preview{v.text("path")}; }),
      group("extensions", "Manage extensions",
            {
                leaf(Effect::Acts, "search", "Search the Extensions sidebar",
                     {positional("query", "QUERY", true, "")},
                     [](const Values& v) { return ExtensionsSearch{v.text("query")}; }),
                leaf(Effect::Changes, "install", "Install an extension by ID", {positional("id", "ID", true, "")},
                     [](const Values& v) { return ExtensionsInstall{v.text("id")}; }),
                leaf(Effect::Reads, "list", "List installed extensions (with AI assistant summary)",
                     {flag("all", "Include built-in extensions")},
                     [](const Values& v) { return ExtensionsList{v.flag("all")}; }),
                leaf(Effect::Reads, "status", "Show one extension: version, running state, pending update",
                     {positional("id", "ID", true, "Extension ID (e.g. anthropic.claude-code)"),
                      flag("latest", "Also query the gallery for the latest version")},
                     [](const Values& v) {
                       return ExtensionsStatus{v.text("id"), v.flag("latest")};
                     }),
                leaf(Effect::Changes, "update", "Update one extension by ID, or all when omitted",
                     {positional("id", "ID", false, "Extension ID (omit to update all)")},
                     [](const Values& v) { return ExtensionsUpdate{v.optText("id")}; }),
            }),
      group("claude", "Claude Code operations",
            {
                leaf(Effect::Acts, "new", "Open a new Claude Code conversation", {}, plain<ClaudeNew>),
                leaf(Effect::Reads, "context", "Open the Claude Context Viewer panel",
                     {flag("json", "Output context data as JSON instead of opening the panel"),
                      option("session", "SESSION", K::Text,
                             "With --json, only this live session (a sessionId from the list; "
                             "none live with that id fails); without it every live session. "
                             "The panel shows its own choice either way")},
                     [](const Values& v) {
                       return ClaudeContext{v.flag("json"), v.optText("session")};
                     }),
            }),
      group(
          "mode", "Switch VS Code UI mode",
          {
              leaf(Effect::Acts, "claudecode", "Enter Claude Code-only mode (clean screen, just AI chat panel)",
                   {}, plain<ModeClaudeCode>),
              leaf(Effect::Acts, "claudetty",
                   "Enter Claude TTY mode (clean screen, terminal running claude CLI; needs claude "
                   "on the terminals' PATH)",
                   {}, plain<ModeClaudeTty>),
              leaf(Effect::Runs, "tty",
                   "Enter generic TTY mode (clean screen, full-screen terminal, optional "
                   "command)",
                   {option("command", "COMMAND", K::Text, "Command to run in the terminal",
                           std::nullopt, 'c'),
                    option("name", "NAME", K::Text, "Terminal tab name", std::nullopt, 'n')},
                   [](const Values& v) {
                     return ModeTty{v.optText("command"), v.optText("name")};
                   }),
              leaf(Effect::Acts, "reset",
                   "Reset to default VS Code layout (a maximised panel back to its size)", {},
                   plain<ModeReset>),
          }),
      group("sidebar", "Control the primary sidebar (left)", visibilityActions<Sidebar>()),
      group("panel", "Control the bottom panel (terminal, output, etc.)",
            visibilityActions<Panel>()),
      group("terminal", "Control the integrated terminal",
            {
                leaf(Effect::Acts, "show", "Show the terminal", {}, acting<Terminal, Action::Show>),
                leaf(Effect::Acts, "hide", "Hide the terminal", {}, acting<Terminal, Action::Hide>),
                leaf(Effect::Acts, "toggle", "Toggle the terminal", {}, acting<Terminal, Action::Toggle>),
                leaf(Effect::Acts, "new", "Create a new terminal", {}, acting<Terminal, Action::New>),
            }),
      group("activity-bar", "Control the activity bar (left icon strip)",
            visibilityActions<ActivityBar>()),
      leaf(Effect::Acts, "reload", "Reload the VS Code window", {}, plain<Reload>),
      leaf(Effect::Runs, "command", "Run any VS Code command (escape hatch)",
           {positional("command", "COMMAND", true, "VS Code command ID"),
            option("args", "ARGS", K::Text, "Optional JSON arguments array")},
           [](const Values& v) {
             return Command{v.text("command"), v.optText("args")};
           }),
      leaf(Effect::Acts, "notify", "Show a toast notification in VS Code",
           {positional("message", "MESSAGE", true, "Message text"),
            option("level", "LEVEL", K::Text, "Level: info, warning, error", "info")},
           [](const Values& v) {
             return Notify{v.text("message"), v.text("level")};
           }),
      group(
          "config", "Get or set any VS Code setting (applies live, no reload)",
          {
              leaf(Effect::Reads, "get", "Read a setting's effective value (plus default/global/workspace layers)",
                   {positional("key", "KEY", true,
                               "Dotted settings key, e.g. workbench.colorTheme")},
                   [](const Values& v) { return ConfigGet{v.text("key")}; }),
              leaf(Effect::Changes, "set", "Set a setting in User (Global) settings — applies live, no reload",
                   {positional("key", "KEY", true, "Dotted settings key"),
                    positional("value", "VALUE", true,
                               "Value (parsed as JSON when possible, else string)")},
                   [](const Values& v) {
                     return ConfigSet{v.text("key"), v.text("value")};
                   }),
          }),
      group("theme", "Get or set the color theme (applies live, no reload)",
            {
                leaf(Effect::Reads, "get", "Show active theme, preferred dark/light, and all available themes", {},
                     plain<ThemeGet>),
                leaf(Effect::Changes, "set", "Switch the color theme live",
                     {positional("theme", "THEME", true,
                                 "Theme id or label from 'tovi-vscode theme get'")},
                     [](const Values& v) { return ThemeSet{v.text("theme")}; }),
            }),
      group("font", "Get or set fonts (editor, terminal, chat prose/code) — applies live",
            {
                leaf(Effect::Reads, "get", "Show all font settings plus the truly rendered (resolved) families",
                     {}, plain<FontGet>),
                leaf(Effect::Changes, "set", "Set any of the font families/sizes — applies live",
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
                leaf(Effect::Reads, "get", "Show the four font sizes (editor, terminal, prose, prose code)", {},
                     plain<FontSizeGet>),
                leaf(Effect::Changes, "set", "Set any of the font sizes — applies live",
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
      streamed(leaf(Effect::Runs, "exec", "Run a shell command in the container (streams output live by default)",
           {
               positional("command", "COMMAND", true, "Shell command to run (bash -lc)"),
               option("cwd", "CWD", K::Text, "Working directory"),
               option("timeout", "TIMEOUT", K::Unsigned, kExecTimeoutHelp),
               flag("json", "Buffered mode: wait for completion, print JSON result"),
           },
           [](const Values& v) {
             return Exec{v.text("command"), v.optText("cwd"), v.optUnsigned("timeout"),
                         v.flag("json")};
           })),
      group(
          "queue", "Shared event queue between container processes and the QD/QW frontend",
          {
              leaf(Effect::Acts, "push", "Push an event for the frontend to pull",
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
              leaf(Effect::Changes, "pull", "Pull (consume) events; --peek reads without consuming",
                   {
                       option("topic", "TOPIC", K::Text, "Only this topic"),
                       option("max", "MAX", K::Unsigned, "Max events to pull", "50"),
                       flag("peek", "Read without consuming"),
                       option("wait", "SEC", K::Unsigned,
                              "When nothing matches, wait up to SEC seconds for an event"),
                       many(option("type", "TYPE", K::Text,
                                   "Only events of this type; repeat for several (default: every "
                                   "type); the others stay in the queue")),
                   },
                   [](const Values& v) {
                     const auto wait = v.optUnsigned("wait");
                     if (wait && *wait > bridge::kPullMaxWaitSec) {
                       throw ConversionError("--wait must be at most " +
                                             std::to_string(bridge::kPullMaxWaitSec) + " seconds");
                     }
                     return QueuePull{v.optText("topic"), v.unsignedValue("max"), v.flag("peek"),
                                      wait, v.list("type")};
                   }),
              leaf(Effect::Reads, "status", "Show queue depth and per-topic counts", {}, plain<QueueStatus>),
              leaf(Effect::Changes, "clear", "Clear all events, or one topic with --topic",
                   {option("topic", "TOPIC", K::Text, "")},
                   [](const Values& v) { return QueueClear{v.optText("topic")}; }),
          }),
      group(
          "ask", "Ask the person at the editor and wait for the answer",
          {
              leaf(Effect::Acts, "confirm",
                   "Two buttons; prints the label chosen (exit 0 yes, 1 no or dismissed)",
                   questionOptions({
                       positional("text", "TEXT", true, "The question"),
                       option("yes", "LABEL", K::Text, "The yes button's label", "Yes"),
                       option("no", "LABEL", K::Text, "The no button's label", "No"),
                       flag("modal", "A modal dialog instead of a prompt at the top"),
                   }),
                   [](const Values& v) {
                     return AskConfirm{v.text("text"), v.text("yes"),  v.text("no"),
                                       v.flag("modal"), askTimeout(v), v.flag("json")};
                   }),
              leaf(Effect::Acts, "pick", "A quick pick; prints the chosen item(s), one a line (exit 1 dismissed)",
                   questionOptions({
                       many(positional("items", "ITEM", true, "The items to choose from")),
                       flag("many", "Allow choosing several"),
                       option("title", "T", K::Text, "Title above the list"),
                   }),
                   [](const Values& v) {
                     return AskPick{v.list("items"), v.flag("many"), v.optText("title"),
                                    askTimeout(v), v.flag("json")};
                   }),
              leaf(Effect::Acts, "input", "An input box; prints the text entered (exit 1 dismissed)",
                   questionOptions({
                       positional("prompt", "PROMPT", true, "What to ask for"),
                       option("value", "V", K::Text, "Text the box starts with"),
                       flag("password", "Hide the typing; the editor never logs or keeps it"),
                   }),
                   [](const Values& v) {
                     return AskInput{v.text("prompt"), v.optText("value"), v.flag("password"),
                                     askTimeout(v), v.flag("json")};
                   }),
          }),
      leaf(Effect::Changes, "review",
           "Show a diff of a file against a proposal with Accept and Reject; prints accepted "
           "(exit 0) or rejected (exit 1)",
           questionOptions({
               positional("path", "PATH", true, "The file to change"),
               required(option("proposed", "FILE", K::Text,
                               "The proposed text: a file, or - for standard input")),
           }),
           [](const Values& v) {
             return Review{v.text("path"), v.text("proposed"), askTimeout(v), v.flag("json")};
           }),
      leaf(Effect::Changes, "events", "Push editor events into the queue (topic editor): on, off or status",
           {
               choosing(positional("action", "ACTION", false, "on, off or status (default)"),
                        {"on", "off", "status"}),
               many(choosing(positional("kinds", "KIND", false,
                                        "Which events (default all): save, active, problems, "
                                        "terminal-exit, task-end"),
                             {"save", "active", "problems", "terminal-exit", "task-end"})),
               flag("all_files",
                    "With on: report saves of every file, not only those inside the workspace "
                    "folders of the window (the default), such as the settings.json of the editor"),
               flag("json", "Print the answer as JSON: {ok, topic, enabled, allFiles, kinds}"),
           },
           [](const Values& v) {
             Events e{v.optText("action").value_or("status"), v.list("kinds"), v.flag("json"),
                      v.flag("all_files")};
             if (e.action == "status" && !e.kinds.empty()) {
               throw ConversionError("events status takes no kinds");
             }
             if (e.allFiles && e.action != "on") throw ConversionError("--all-files goes with on");
             return e;
           }),
      leaf(Effect::Reads, "container", "Show container identity: qd/qw, OS, kernel, key env vars", {},
           plain<Container>),
      group(
          "apikey", "Query or refresh the container's Tovi api key (/var/run/tovi/api-key)",
          {
              leaf(Effect::Reads, "status", "Check the key file: exists, size, age, fingerprint", {},
                   plain<ApikeyStatus>),
              leaf(Effect::Changes, "set", "Write a fresh key (from arg or --stdin) after a frontend login refresh",
                   {positional("value", "VALUE", false, "The new key value (omit with --stdin)"),
                    flag("stdin", "Read the key from stdin instead")},
                   [](const Values& v) {
                     return ApikeySet{v.optText("value"), v.flag("stdin")};
                   }),
          }),
      leaf(Effect::Local, "install", "Install everything: VS Code extension, skill, bash completions", {},
           plain<Install>),
      leaf(Effect::Reads, "health", "Check if the extension is running", {}, plain<Health>),
      leaf(Effect::Reads, "windows", "List the open VS Code windows; * marks the one commands reach",
           {flag("json", "Output as JSON"),
            flag("ids", "Print only the window ids, one a line (for scripts and completions)")},
           [](const Values& v) { return Windows{v.flag("json"), v.flag("ids")}; }),
      // What the editor knows, for agents.
      leaf(Effect::Reads, "diagnostics", "List the problems (errors, warnings) the editor holds, for files or all",
           {many(positional("paths", "PATH", false,
                            "Files or folders to report on (default: every file)")),
            choosing(option("severity", "SEVERITY", K::Text, "Show only this level and worse"),
                     kSeverities),
            choosing(option("fail_on", "SEVERITY", K::Text,
                            "Exit with status 3 when a problem at this level or worse is present"),
                     kSeverities),
            option("wait", "SEC", K::Unsigned,
                   "Open the files first and wait up to SEC seconds for their problems to settle"),
            flag("json", "Output as JSON")},
           [](const Values& v) {
             return Diagnostics{v.list("paths"), v.optText("severity"), v.optText("fail_on"),
                                v.optUnsigned("wait"), v.flag("json")};
           }),
      leaf(Effect::Reads, "symbols", "List a file's symbols as a tree, or search the workspace's symbols",
           {positional("path", "PATH", false, "The file whose symbols to list"),
            option("workspace", "QUERY", K::Text, "Search symbols across the workspace instead"),
            option("max", "N", K::Unsigned, kMaxHelp, "100"), flag("json", "Output as JSON")},
           [](const Values& v) {
             return Symbols{v.optText("path"), v.optText("workspace"), atLeastOne(v, "max"),
                            v.flag("json")};
           }),
      leaf(Effect::Reads, "definition", "Show where the name at a position is defined",
           {positionArgument(), flag("json", "Output as JSON")},
           [](const Values& v) {
             return Definition{positionValue(v.text("position")), v.flag("json")};
           }),
      leaf(Effect::Reads, "references", "List where the name at a position is used",
           {positionArgument(), option("max", "N", K::Unsigned, kMaxHelp, "100"),
            flag("json", "Output as JSON")},
           [](const Values& v) {
             return References{positionValue(v.text("position")), atLeastOne(v, "max"),
                               v.flag("json")};
           }),
      leaf(Effect::Reads, "hover", "Show the hover text (type, documentation) at a position",
           {positionArgument(), flag("json", "Output as JSON")},
           [](const Values& v) { return Hover{positionValue(v.text("position")), v.flag("json")}; }),
      leaf(Effect::Reads, "editors", "List the open tabs: path, modified, active, visible lines",
           {flag("json", "Output as JSON")},
           [](const Values& v) { return Editors{v.flag("json")}; }),
      leaf(Effect::Reads, "selection", "Show the active editor's path, selections and selected text",
           {flag("json", "Output as JSON")},
           [](const Values& v) { return Selection{v.flag("json")}; }),
      mcpLeaf(),
      leaf(Effect::Local, "completions", "Generate shell completions (bash, zsh, fish, elvish, powershell)",
           {positional("shell", "SHELL", true, "Shell type", K::Shell)},
           [](const Values& v) { return Completions{shellNamed(v.text("shell"))}; }),
  };
  return root;
}

}  // namespace tovi::cli
