// `tovi-vscode doctor`: what is wrong here and how to fix it. The facts
// (files, modes, owners, registry entries, the windows' answers) are
// gathered first, at the edge (doctor_gather.cpp); the verdicts are pure
// functions of them, so every state can be prepared in a test. Nothing is
// changed, and nothing is sent to a listener the owner check refuses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/reply.h"
#include "bridge/windows.h"
#include "cli/command_tree.h"
#include "commands/command.h"

namespace tovi::installer {

struct Doctor {
  bool json = false;
  // The whole tree: the completion file and the skill documents are held
  // to it. Set by the leaf, not read from the line.
  cli::TreeSource commandTree = nullptr;
  bool operator==(const Doctor& other) const { return json == other.json; }
};

enum class Status { Ok, Warning, Problem };

struct Check {
  std::string check;  // what was looked at: "program", "window w1abcd", ...
  Status status = Status::Ok;
  std::string detail;  // one line
  std::string fix;     // the command or step that fixes it; empty when ok
  bool operator==(const Check&) const = default;
};

// A file or folder as lstat sees it.
struct PathFacts {
  std::string path;
  bool exists = false;
  bool directory = false;
  bool regular = false;
  unsigned mode = 0;  // permission bits
  bool ours = true;   // owned by the effective uid
  std::uint64_t size = 0;
};

struct WindowFacts {
  bridge::WindowEntry entry;
  PathFacts file;
  bridge::EntryState state = bridge::EntryState::Dead;
  // Set when the port took a connection: empty when the listener is ours,
  // else why the owner check refused it (nothing was sent).
  std::optional<std::string> refusal;
  // GET /health with the entry's secret, sent only past the owner check.
  std::optional<bridge::BridgeReply> health;
};

enum class SkillState { Missing, Unreadable, Same, Updated, OtherVersion };
struct SkillFacts {
  std::string name;
  std::string path;
  SkillState state = SkillState::Missing;
  std::string notTaken;  // OtherVersion: the first line this program does not take
};

enum class FileState { Missing, Unreadable, Current, Outdated };

struct QueueFacts {
  PathFacts file;
  bool readable = false;
  bool parses = false;
  bool isArray = false;
  std::size_t items = 0;
};

struct DoctorFacts {
  // The program.
  std::string version;
  std::string selfPath;
  std::string onPath;  // what PATH finds as tovi-vscode; empty: nothing
  bool onPathIsSelf = false;
  // HOME as the shell has it, and the account's home from the user database.
  std::optional<std::string> homeValue;
  std::string home;  // resolved
  std::string accountHome;
  std::size_t accountHomeEntries = 0;  // registry entries there, when it is not `home`

  // The registry.
  PathFacts dataDir;
  PathFacts windowsDir;
  std::vector<WindowFacts> windows;  // most recently focused first
  PathFacts portFile;
  std::optional<std::uint16_t> portFilePort;
  // The choice a command from this shell makes, or why it fails.
  bridge::SelectionInput selection;
  std::optional<bridge::WindowChoice> choice;
  std::string choiceFailure;

  // The program's verbs (from the contract) and what the reached window's
  // assistant extension answer said.
  std::vector<std::string> programVerbs;
  std::optional<bridge::BridgeReply> claudeExtension;  // GET /extensions?id=...

  // Install state.
  std::string extensionsDir;
  std::vector<std::string> installedVersions;  // tovi.tovi-vscode-<v> folders
  std::vector<SkillFacts> skills;
  std::string shell;  // basename of SHELL
  std::string completionFile;
  FileState completions = FileState::Missing;
  bool loaderInRc = false;
  std::string rcFile;
  std::string page;
  FileState pageScript = FileState::Missing;
  bool editorTerminal = false;

  // The assistant.
  std::string claudeCli;  // where PATH finds `claude`; empty: nowhere
  PathFacts claudeSessions;

  QueueFacts queue;
};

// Every check, in the order they print.
std::vector<Check> verdicts(const DoctorFacts& facts);

// The facts of this machine, this user and this shell.
DoctorFacts gatherFacts(const commands::Context& ctx, cli::TreeSource commandTree);

// The text report: one line per check, "fix:" lines under the others, a
// summary; every outside value made terminal-safe.
std::string renderChecks(const std::vector<Check>& checks);

// 1 when any check is a problem, else 0.
int doctorStatus(const std::vector<Check>& checks);

int run(const Doctor& c, commands::Context& ctx);

using DoctorCommands = commands::CommandList<Doctor>;

}  // namespace tovi::installer
