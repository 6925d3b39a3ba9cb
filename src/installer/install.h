// `tovi-vscode install`: the extension, the skill documents, bash completion
// and the workbench paste script, in one run. Everything it writes is carried
// in the program; no step needs the network.
#pragma once

#include <string>

#include "cli/command_tree.h"
#include "commands/command.h"

namespace tovi::installer {

struct Install {
  // The whole tree, which the completion file and the check of the wiki's
  // skill documents are made from; set by the leaf, not read from the line.
  cli::TreeSource commandTree = nullptr;
  bool operator==(const Install&) const { return true; }
};

// Every fixed location the install sequence touches. Production values come
// from productionPaths(); tests point them at a temporary tree and fakes.
struct InstallPaths {
  std::string home;            // per-user files hang from here
  std::string tempDir;         // parent of the private staging directories
  std::string codeServerCli;   // run by this path, never looked up
  std::string wikiFilesUrl;    // where skill updates are asked for; empty: nowhere
  std::string workbenchHtml;   // code-server's workbench page
  std::string sudo;            // looked up on PATH when it has no slash
  std::string ipcHook;         // VSCODE_IPC_HOOK_CLI: set only in a terminal of the editor
  cli::TreeSource commandTree = nullptr;  // Install::commandTree
};

inline constexpr const char* kIpcHookEnv = "VSCODE_IPC_HOOK_CLI";

inline constexpr const char* kCodeServerCli =
    "/usr/lib/code-server/lib/vscode/bin/remote-cli/code-server";
inline constexpr const char* kWorkbenchHtml =
    "/usr/lib/code-server/lib/vscode/out/vs/code/browser/workbench/workbench.html";
// The staging files' names; they now live in a private directory under /tmp.
inline constexpr const char* kVsixTempName = "tovi-vscode-embedded.vsix";
inline constexpr const char* kWorkbenchTempName = "tovi-vscode-workbench.html";

// The real locations, with the wiki address taken from the environment
// override when it is set; `commandTree` is left for the caller.
InstallPaths productionPaths();

// Step 1: writes the embedded package and installs it with code-server.
// True when code-server installed it; a failure is reported.
bool installExtensionPackage(const InstallPaths& paths);

// Steps 1 to 8 against `paths`; every step runs whatever the others did.
// Returns the exit status: 0 when every step succeeded; 1 when one failed
// (its error line names the cause), and outside a terminal of the editor
// (nothing is installed when VSCODE_IPC_HOOK_CLI is missing).
int runInstallSequence(const InstallPaths& paths);

// The command: runs the sequence on the real paths; returns the exit status.
int run(const Install& c, commands::Context& ctx);

using InstallCommands = commands::CommandList<Install>;

}  // namespace tovi::installer
