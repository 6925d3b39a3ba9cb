// The parsed command line: one alternative per command, nested for
// subcommands. Absent optional values are absent, not empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tovi::frontend {

using OptText = std::optional<std::string>;
using OptNumber = std::optional<double>;

struct Open { std::string path; };
struct Reveal { std::string path; };
struct Preview { std::string path; };

struct ExtensionsSearch { std::string query; };
struct ExtensionsInstall { std::string id; };
struct ExtensionsList { bool all = false; };
struct ExtensionsStatus { std::string id; bool latest = false; };
struct ExtensionsUpdate { OptText id; };
struct Extensions {
  std::variant<ExtensionsSearch, ExtensionsInstall, ExtensionsList, ExtensionsStatus,
               ExtensionsUpdate>
      sub;
};

struct ClaudeNew {};
struct ClaudeContext { bool json = false; OptText session; };
struct Claude { std::variant<ClaudeNew, ClaudeContext> sub; };

struct ModeClaudeCode {};
struct ModeClaudeTty {};
struct ModeTty { OptText command; OptText name; };
struct ModeReset {};
struct Mode { std::variant<ModeClaudeCode, ModeClaudeTty, ModeTty, ModeReset> sub; };

// The actions of sidebar, panel and activity-bar; terminal adds New.
enum class Action { Show, Hide, Toggle, New };
struct Sidebar { Action action; };
struct Panel { Action action; };
struct Terminal { Action action; };
struct ActivityBar { Action action; };

struct Reload {};
struct Command { std::string command; OptText args; };
struct Notify { std::string message; std::string level = "info"; };

struct ConfigGet { std::string key; };
struct ConfigSet { std::string key; std::string value; };
struct Config { std::variant<ConfigGet, ConfigSet> sub; };

struct ThemeGet {};
struct ThemeSet { std::string theme; };
struct Theme { std::variant<ThemeGet, ThemeSet> sub; };

struct FontGet {};
struct FontSet {
  OptText editorFamily, proseFamily, proseCodeFamily;
  OptNumber editorSize, terminalSize, proseSize, proseCodeSize;
};
struct Font { std::variant<FontGet, FontSet> sub; };

struct FontSizeGet {};
struct FontSizeSet { OptNumber editor, terminal, prose, proseCode; };
struct FontSize { std::variant<FontSizeGet, FontSizeSet> sub; };

struct Exec {
  std::string command;
  OptText cwd;
  std::optional<std::uint64_t> timeout;
  bool json = false;
};

struct QueuePush {
  std::string topic;
  std::string type = "event";
  OptText payload;
  std::optional<std::uint64_t> ttl;
};
struct QueuePull { OptText topic; std::uint64_t max = 50; bool peek = false; };
struct QueueStatus {};
struct QueueClear { OptText topic; };
struct Queue { std::variant<QueuePush, QueuePull, QueueStatus, QueueClear> sub; };

struct Container {};

struct ApikeyStatus {};
struct ApikeySet { OptText value; bool stdinFlag = false; };
struct Apikey { std::variant<ApikeyStatus, ApikeySet> sub; };

struct Install {};
struct Health {};

enum class Shell { Bash, Elvish, Fish, Powershell, Zsh };
struct Completions { Shell shell; };

// In the order of the command tree.
using CommandValue =
    std::variant<Open, Reveal, Preview, Extensions, Claude, Mode, Sidebar, Panel, Terminal,
                 ActivityBar, Reload, Command, Notify, Config, Theme, Font, FontSize, Exec, Queue,
                 Container, Apikey, Install, Health, Completions>;

// The shell's name as the tree lists it ("bash", ...).
std::string shellName(Shell shell);

// What the parser made of a command line. Without a command, `status` says
// how to end (0 help or version, 2 usage error) and `out` / `err` hold the
// text for standard output / standard error.
struct ParseOutcome {
  std::optional<CommandValue> command;
  int status = 0;
  std::string out;
  std::string err;
};

// Never exits or prints; the dispatcher acts on the outcome.
ParseOutcome parseCommandLine(const std::vector<std::string>& argsWithoutProgramName);

}  // namespace tovi::frontend
