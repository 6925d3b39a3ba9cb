// The parsed command line: one alternative per command, nested for
// subcommands. Absent optional values are absent, not empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tovi::cli {

using OptText = std::optional<std::string>;
using OptNumber = std::optional<double>;

struct Open {
  std::string path;
  bool operator==(const Open&) const = default;
};
struct Reveal {
  std::string path;
  bool operator==(const Reveal&) const = default;
};
struct Preview {
  std::string path;
  bool operator==(const Preview&) const = default;
};

struct ExtensionsSearch {
  std::string query;
  bool operator==(const ExtensionsSearch&) const = default;
};
struct ExtensionsInstall {
  std::string id;
  bool operator==(const ExtensionsInstall&) const = default;
};
struct ExtensionsList {
  bool all = false;
  bool operator==(const ExtensionsList&) const = default;
};
struct ExtensionsStatus {
  std::string id;
  bool latest = false;
  bool operator==(const ExtensionsStatus&) const = default;
};
struct ExtensionsUpdate {
  OptText id{};
  bool operator==(const ExtensionsUpdate&) const = default;
};
struct Extensions {
  std::variant<ExtensionsSearch, ExtensionsInstall, ExtensionsList, ExtensionsStatus,
               ExtensionsUpdate>
      sub;
  bool operator==(const Extensions&) const = default;
};

struct ClaudeNew {
  bool operator==(const ClaudeNew&) const = default;
};
struct ClaudeContext {
  bool json = false;
  OptText session{};
  bool operator==(const ClaudeContext&) const = default;
};
struct Claude {
  std::variant<ClaudeNew, ClaudeContext> sub;
  bool operator==(const Claude&) const = default;
};

struct ModeClaudeCode {
  bool operator==(const ModeClaudeCode&) const = default;
};
struct ModeClaudeTty {
  bool operator==(const ModeClaudeTty&) const = default;
};
struct ModeTty {
  OptText command{};
  OptText name{};
  bool operator==(const ModeTty&) const = default;
};
struct ModeReset {
  bool operator==(const ModeReset&) const = default;
};
struct Mode {
  std::variant<ModeClaudeCode, ModeClaudeTty, ModeTty, ModeReset> sub;
  bool operator==(const Mode&) const = default;
};

// The actions of sidebar, panel and activity-bar; terminal adds New.
enum class Action { Show, Hide, Toggle, New };
struct Sidebar {
  Action action;
  bool operator==(const Sidebar&) const = default;
};
struct Panel {
  Action action;
  bool operator==(const Panel&) const = default;
};
struct Terminal {
  Action action;
  bool operator==(const Terminal&) const = default;
};
struct ActivityBar {
  Action action;
  bool operator==(const ActivityBar&) const = default;
};

struct Reload {
  bool operator==(const Reload&) const = default;
};
struct Command {
  std::string command;
  OptText args{};
  bool operator==(const Command&) const = default;
};
struct Notify {
  std::string message;
  std::string level = "info";
  bool operator==(const Notify&) const = default;
};

struct ConfigGet {
  std::string key;
  bool operator==(const ConfigGet&) const = default;
};
struct ConfigSet {
  std::string key;
  std::string value;
  bool operator==(const ConfigSet&) const = default;
};
struct Config {
  std::variant<ConfigGet, ConfigSet> sub;
  bool operator==(const Config&) const = default;
};

struct ThemeGet {
  bool operator==(const ThemeGet&) const = default;
};
struct ThemeSet {
  std::string theme;
  bool operator==(const ThemeSet&) const = default;
};
struct Theme {
  std::variant<ThemeGet, ThemeSet> sub;
  bool operator==(const Theme&) const = default;
};

struct FontGet {
  bool operator==(const FontGet&) const = default;
};
struct FontSet {
  OptText editorFamily{}, proseFamily{}, proseCodeFamily{};
  OptNumber editorSize{}, terminalSize{}, proseSize{}, proseCodeSize{};
  bool operator==(const FontSet&) const = default;
};
struct Font {
  std::variant<FontGet, FontSet> sub;
  bool operator==(const Font&) const = default;
};

struct FontSizeGet {
  bool operator==(const FontSizeGet&) const = default;
};
struct FontSizeSet {
  OptNumber editor{}, terminal{}, prose{}, proseCode{};
  bool operator==(const FontSizeSet&) const = default;
};
struct FontSize {
  std::variant<FontSizeGet, FontSizeSet> sub;
  bool operator==(const FontSize&) const = default;
};

struct Exec {
  std::string command;
  OptText cwd{};
  std::optional<std::uint64_t> timeout{};
  bool json = false;
  bool operator==(const Exec&) const = default;
};

struct QueuePush {
  std::string topic;
  std::string type = "event";
  OptText payload{};
  std::optional<std::uint64_t> ttl{};
  bool operator==(const QueuePush&) const = default;
};
struct QueuePull {
  OptText topic{};
  std::uint64_t max = 50;
  bool peek = false;
  bool operator==(const QueuePull&) const = default;
};
struct QueueStatus {
  bool operator==(const QueueStatus&) const = default;
};
struct QueueClear {
  OptText topic{};
  bool operator==(const QueueClear&) const = default;
};
struct Queue {
  std::variant<QueuePush, QueuePull, QueueStatus, QueueClear> sub;
  bool operator==(const Queue&) const = default;
};

struct Container {
  bool operator==(const Container&) const = default;
};

struct ApikeyStatus {
  bool operator==(const ApikeyStatus&) const = default;
};
struct ApikeySet {
  OptText value{};
  bool stdinFlag = false;
  bool operator==(const ApikeySet&) const = default;
};
struct Apikey {
  std::variant<ApikeyStatus, ApikeySet> sub;
  bool operator==(const Apikey&) const = default;
};

struct Install {
  bool operator==(const Install&) const = default;
};
struct Health {
  bool operator==(const Health&) const = default;
};

enum class Shell { Bash, Elvish, Fish, Powershell, Zsh };
struct Completions {
  Shell shell;
  bool operator==(const Completions&) const = default;
};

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
  bool operator==(const ParseOutcome&) const = default;
};

// Never exits or prints; the dispatcher acts on the outcome.
ParseOutcome parseCommandLine(const std::vector<std::string>& argsWithoutProgramName);

}  // namespace tovi::cli
