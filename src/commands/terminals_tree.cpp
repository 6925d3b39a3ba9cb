#include "commands/terminals_tree.h"

#include <string>
#include <utility>
#include <vector>

namespace tovi::commands {

using namespace cli;

namespace {

std::optional<std::uint64_t> waitSeconds(const Values& v) {
  auto wait = v.optUnsigned("wait");
  if (wait && (*wait == 0 || *wait > kTerminalMaxWaitSec)) {
    throw ConversionError("--wait must be 1 to " + std::to_string(kTerminalMaxWaitSec) +
                          " seconds");
  }
  return wait;
}

const std::string kLimits = "the extension keeps each terminal's last " +
                            std::to_string(kRecordedCommands) + " commands and the last " +
                            std::to_string(kRecordedOutputMiB) +
                            " MiB of each one's output, from the moment it started";

}  // namespace

std::vector<CommandNode> terminalGroupLeaves() {
  using K = ArgKind;
  CommandNode output = leaf(
      Effect::Reads, "output",
      "Show the last commands of a terminal (default the active one) with their output, exit "
      "code and times; " +
          kLimits,
      {positional("terminal", "TERMINAL", false, "The terminal: its id or name (see terminals)"),
       option("last", "N", K::Unsigned,
              "The last N commands (at most " + std::to_string(kRecordedCommands) + ")", "1"),
       flag("raw", "Keep the output's colours (other terminal codes are still shown escaped)"),
       flag("json", "Output as JSON")},
      [](const Values& v) {
        const std::uint64_t last = v.unsignedValue("last");
        if (last == 0 || last > kRecordedCommands) {
          throw ConversionError("--last must be 1 to " + std::to_string(kRecordedCommands));
        }
        return TerminalOutput{v.optText("terminal"), last, v.flag("raw"), v.flag("json")};
      });
  output.footer =
      "Commands are recorded only in terminals with shell integration (bash, zsh, fish and pwsh "
      "get it by default). Output a reader missed cannot be recovered.";
  CommandNode run = leaf(
      Effect::Runs, "run",
      "Run a command in the person's terminal (default the active one), visibly; --wait waits "
      "for its exit status",
      {positional("terminal", "TERMINAL", false, "The terminal: its id or name (see terminals)"),
       positional("command", "COMMAND", true, "The command line, as typed into the terminal"),
       option("new", "NAME", K::Text, "Run it in a new terminal of this name"),
       option("cwd", "DIR", K::Directory,
              "Run it in DIR (a new terminal starts there; in another, cd DIR && runs first)"),
       option("wait", "SEC", K::Unsigned,
              "Wait up to SEC seconds for its end: print its output, exit with its exit status "
              "(124 when SEC passes first; Ctrl+C interrupts the command)"),
       flag("show", "Bring the terminal to the front"), flag("json", "Print the answer as JSON")},
      [](const Values& v) {
        // One word is the command (the parser gave it to TERMINAL, the first).
        auto command = v.optText("command");
        auto terminal = v.optText("terminal");
        if (!command) std::swap(command, terminal);
        if (!command) throw ConversionError("COMMAND is required");
        TerminalRun r{*command,       terminal,       v.optText("new"), v.optText("cwd"),
                      waitSeconds(v), v.flag("show"), v.flag("json")};
        if (r.terminal && r.newName)
          throw ConversionError("name a TERMINAL or --new NAME, not both");
        return r;
      });
  run.footer =
      "Without shell integration in the terminal the command is typed there, and no end or exit "
      "status can be known.";
  return {output, run};
}

std::vector<CommandNode> terminalsTree() {
  using K = ArgKind;
  return {
      leaf(Effect::Reads, "terminals",
           "List the window's terminals: id, name, pid, cwd, active, shell integration and the "
           "last finished command",
           {flag("json", "Output as JSON")},
           [](const Values& v) { return Terminals{v.flag("json")}; }),
      leaf(Effect::Reads, "tasks",
           "List the workspace's tasks (tasks.json, npm scripts, ...): name, source, group, "
           "whether it runs",
           {flag("json", "Output as JSON")}, [](const Values& v) { return Tasks{v.flag("json")}; }),
      group("task", "Run the workspace's tasks",
            {
                leaf(Effect::Runs, "run",
                     "Start a task; --wait waits for its end, prints the problems its problem "
                     "matcher reported and exits with its exit status",
                     {positional("name", "NAME", true,
                                 "The task's name, or SOURCE: NAME as tasks lists it"),
                      option("wait", "SEC", K::Unsigned,
                             "Wait up to SEC seconds for its end (exit 124 when SEC passes "
                             "first; the task goes on)"),
                      flag("json", "Print the answer as JSON")},
                     [](const Values& v) {
                       return TaskRun{v.text("name"), waitSeconds(v), v.flag("json")};
                     }),
            }),
  };
}

}  // namespace tovi::commands
