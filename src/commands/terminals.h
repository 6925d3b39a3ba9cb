// The person's terminals and the workspace's tasks: what ran there and what
// it printed, running a command where the person sees it, and tasks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "commands/command.h"

namespace tovi::commands {

// What the extension keeps of each terminal (said in the help).
inline constexpr std::uint64_t kRecordedCommands = 50;
inline constexpr std::uint64_t kRecordedOutputMiB = 1;
// The longest --wait of terminal run and task run.
inline constexpr std::uint64_t kTerminalMaxWaitSec = 86400;

struct Terminals {
  bool json = false;
  bool operator==(const Terminals&) const = default;
};
struct TerminalOutput {
  std::optional<std::string> terminal{};  // an id or a name; default the active one
  std::uint64_t last = 1;
  bool raw = false;
  bool json = false;
  bool operator==(const TerminalOutput&) const = default;
};
struct TerminalRun {
  std::string command;
  std::optional<std::string> terminal{};
  std::optional<std::string> newName{};
  std::optional<std::string> cwd{};
  std::optional<std::uint64_t> wait{};
  bool show = false;
  bool json = false;
  bool operator==(const TerminalRun&) const = default;
};
struct Tasks {
  bool json = false;
  bool operator==(const Tasks&) const = default;
};
struct TaskRun {
  std::string name;
  std::optional<std::uint64_t> wait{};
  bool json = false;
  bool operator==(const TaskRun&) const = default;
};

int run(const Terminals& c, Context& ctx);
int run(const TerminalOutput& c, Context& ctx);
int run(const TerminalRun& c, Context& ctx);
int run(const Tasks& c, Context& ctx);
int run(const TaskRun& c, Context& ctx);

// Terminal output as the terminal showed it in colour, for --raw: colour
// codes (SGR) pass, every other control sequence and control character is
// shown escaped as terminalSafe shows it, CRLF becomes LF.
std::string coloursOnly(std::string_view text);

using TerminalsCommands = CommandList<Terminals, TerminalOutput, TerminalRun, Tasks, TaskRun>;

}  // namespace tovi::commands
