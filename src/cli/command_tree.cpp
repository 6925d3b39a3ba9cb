#include "cli/command_tree.h"

#include <utility>

namespace tovi::cli {
namespace {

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

CommandNode cmd(std::string name, std::string about, std::vector<Argument> args = {},
                std::vector<CommandNode> subs = {}) {
  CommandNode c;
  c.name = std::move(name);
  c.about = std::move(about);
  c.arguments = std::move(args);
  c.subcommands = std::move(subs);
  return c;
}

// sidebar, panel and activity-bar share one set of actions.
std::vector<CommandNode> visibilityActions() {
  return {
      cmd("show", "Show (guaranteed visible)"),
      cmd("hide", "Hide (guaranteed hidden)"),
      cmd("toggle", "Toggle (flip current state)"),
  };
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

CommandNode commandTree() {
  using K = ArgKind;
  CommandNode root = cmd(std::string(kProgramName), "Control VS Code from Docker processes");
  root.version = std::string(kVersion);

  root.subcommands = {
      cmd("open", "Open a file in VS Code",
          {positional("path", "PATH", true, "File path to open")}),
      cmd("reveal", "Reveal a file or folder in the VS Code Explorer sidebar",
          {positional("path", "PATH", true, "Path to reveal")}),
      cmd("preview", "Preview a Markdown file",
          {positional("path", "PATH", true, "Markdown file path")}),
      cmd("extensions", "Manage extensions", {},
          {
              cmd("search", "Search the Extensions sidebar",
                  {positional("query", "QUERY", true, "")}),
              cmd("install", "Install an extension by ID", {positional("id", "ID", true, "")}),
              cmd("list", "List installed extensions (with AI assistant summary)",
                  {flag("all", "Include built-in extensions")}),
              cmd("status", "Show one extension: version, running state, pending update",
                  {positional("id", "ID", true, "Extension ID (e.g. anthropic.claude-code)"),
                   flag("latest", "Also query the gallery for the latest version")}),
              cmd("update", "Update one extension by ID, or all when omitted",
                  {positional("id", "ID", false, "Extension ID (omit to update all)")}),
          }),
      cmd("claude", "Claude Code operations", {},
          {
              cmd("new", "Open a new Claude Code conversation"),
              cmd("context", "Open the Claude Context Viewer panel",
                  {flag("json", "Output context data as JSON instead of opening the panel"),
                   option("session", "SESSION", K::Text,
                          "Session ID to view (defaults to most recent)")}),
          }),
      cmd("mode", "Switch VS Code UI mode", {},
          {
              cmd("claudecode", "Enter Claude Code-only mode (clean screen, just AI chat panel)"),
              cmd("claudetty", "Enter Claude TTY mode (clean screen, terminal running claude CLI)"),
              cmd("tty",
                  "Enter generic TTY mode (clean screen, full-screen terminal, optional command)",
                  {option("command", "COMMAND", K::Text, "Command to run in the terminal",
                          std::nullopt, 'c'),
                   option("name", "NAME", K::Text, "Terminal tab name", std::nullopt, 'n')}),
              cmd("reset", "Reset to default VS Code layout"),
          }),
      cmd("sidebar", "Control the primary sidebar (left)", {}, visibilityActions()),
      cmd("panel", "Control the bottom panel (terminal, output, etc.)", {}, visibilityActions()),
      cmd("terminal", "Control the integrated terminal", {},
          {
              cmd("show", "Show the terminal"),
              cmd("hide", "Hide the terminal"),
              cmd("toggle", "Toggle the terminal"),
              cmd("new", "Create a new terminal"),
          }),
      cmd("activity-bar", "Control the activity bar (left icon strip)", {}, visibilityActions()),
      cmd("reload", "Reload the VS Code window"),
      cmd("command", "Run any VS Code command (escape hatch)",
          {positional("command", "COMMAND", true, "VS Code command ID"),
           option("args", "ARGS", K::Text, "Optional JSON arguments array")}),
      cmd("notify", "Show a toast notification in VS Code",
          {positional("message", "MESSAGE", true, "Message text"),
           option("level", "LEVEL", K::Text, "Level: info, warning, error", "info")}),
      cmd("config", "Get or set any VS Code setting (applies live, no reload)", {},
          {
              cmd("get", "Read a setting's effective value (plus default/global/workspace layers)",
                  {positional("key", "KEY", true,
                              "Dotted settings key, e.g. workbench.colorTheme")}),
              cmd("set", "Set a setting in User (Global) settings — applies live, no reload",
                  {positional("key", "KEY", true, "Dotted settings key"),
                   positional("value", "VALUE", true,
                              "Value (parsed as JSON when possible, else string)")}),
          }),
      cmd("theme", "Get or set the color theme (applies live, no reload)", {},
          {
              cmd("get", "Show active theme, preferred dark/light, and all available themes"),
              cmd("set", "Switch the color theme live",
                  {positional("theme", "THEME", true, "Theme label, e.g. \"Tovi Dark\"")}),
          }),
      cmd("font", "Get or set fonts (editor, terminal, chat prose/code) — applies live", {},
          {
              cmd("get", "Show all font settings plus the truly rendered (resolved) families"),
              cmd("set", "Set any of the font families/sizes — applies live",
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
                  }),
          }),
      cmd("font-size", "Get or set font sizes only (editor, terminal, prose, prose code)", {},
          {
              cmd("get", "Show the four font sizes (editor, terminal, prose, prose code)"),
              cmd("set", "Set any of the font sizes — applies live",
                  {
                      option("editor", "EDITOR", K::Number, "editor.fontSize"),
                      option("terminal", "TERMINAL", K::Number, "terminal.integrated.fontSize"),
                      option("prose", "PROSE", K::Number, "chat.fontSize"),
                      option("prose_code", "PROSE_CODE", K::Number, "chat.editor.fontSize"),
                  }),
          }),
      cmd("exec", "Run a shell command in the container (streams output live by default)",
          {
              positional("command", "COMMAND", true, "Shell command to run (bash -lc)"),
              option("cwd", "CWD", K::Text, "Working directory"),
              option("timeout", "TIMEOUT", K::Unsigned,
                     "Timeout in seconds (default 300 streaming, 120 buffered)"),
              flag("json", "Buffered mode: wait for completion, print JSON result"),
          }),
      cmd("queue", "Shared event queue between container processes and the QD/QW frontend", {},
          {
              cmd("push", "Push an event for the frontend to pull",
                  {
                      positional("topic", "TOPIC", true, "Topic, e.g. login, progress"),
                      option("type", "TYPE", K::Text, "Event type, e.g. refresh-needed", "event"),
                      option("payload", "PAYLOAD", K::Text, "JSON payload"),
                      option("ttl", "TTL", K::Unsigned,
                             "Expire after this many seconds if never pulled"),
                  }),
              cmd("pull", "Pull (consume) events; --peek reads without consuming",
                  {
                      option("topic", "TOPIC", K::Text, "Only this topic"),
                      option("max", "MAX", K::Unsigned, "Max events to pull", "50"),
                      flag("peek", "Read without consuming"),
                  }),
              cmd("status", "Show queue depth and per-topic counts"),
              cmd("clear", "Clear all events, or one topic with --topic",
                  {option("topic", "TOPIC", K::Text, "")}),
          }),
      cmd("container", "Show container identity: qd/qw, OS, kernel, key env vars"),
      cmd("apikey", "Query or refresh the container's Tovi api key (/var/run/tovi/api-key)", {},
          {
              cmd("status", "Check the key file: exists, size, age, fingerprint"),
              cmd("set", "Write a fresh key (from arg or --stdin) after a frontend login refresh",
                  {positional("value", "VALUE", false, "The new key value (omit with --stdin)"),
                   flag("stdin", "Read the key from stdin instead")}),
          }),
      cmd("install", "Install everything: VS Code extension, skill, bash completions"),
      cmd("health", "Check if the extension is running"),
      cmd("completions", "Generate shell completions (bash, zsh, fish)",
          {positional("shell", "SHELL", true, "Shell type", K::Shell)}),
  };
  return root;
}

}  // namespace tovi::cli
