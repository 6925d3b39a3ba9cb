/*
 * Runs the whole install: it gathers the fixed paths and environment overrides, stops early
 * without the editor's CLI socket, then goes through the extension, the skill documents, bash
 * completion and the workbench script in turn. A step that fails adds its name to one list, and
 * that list decides the closing summary and the exit status. The extension's result is also kept
 * apart, because the reload hint and the registration text depend on it alone.
 */
#include "installer/install.h"

#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/home_dir.h"
#include "base/output.h"
#include "base/system_error.h"
#include "base/text.h"
#include "base/utf8.h"
#include "installer/completions.h"
#include "installer/embedded_vsix.h"
#include "installer/skills.h"
#include "installer/system.h"
#include "installer/workbench.h"
#include "mcp/server.h"

namespace tovi::installer {

InstallPaths productionPaths() {
  InstallPaths paths;
  paths.home = base::resolveHomeDir();
  paths.tempDir = "/tmp";
  paths.codeServerCli = kCodeServerCli;
  // A variable that is set but empty counts as unset and gives the built-in address, so the
  // override cannot be used to blank the address.
  const char* wiki = std::getenv(std::string(kWikiUrlEnv).c_str());
  paths.wikiFilesUrl = (wiki != nullptr && *wiki != '\0') ? wiki : std::string(kWikiFilesUrl);
  paths.workbenchHtml = kWorkbenchHtml;
  paths.sudo = "sudo";
  const char* hook = std::getenv(kIpcHookEnv);
  paths.ipcHook = hook != nullptr ? hook : "";
  return paths;
}

namespace {

// code-server's CLI answers this on standard output, with status 0, when it
// is not run from a terminal of the editor, and installs nothing.
constexpr std::string_view kNotInEditorTerminal = "Command is only available";

void hintWhereToRun() {
  out::printHint(
      "run it in a terminal of the editor (VS Code in the browser: Terminal > New Terminal): "
      "tovi-vscode install");
}

}  // namespace

bool installExtensionPackage(const InstallPaths& paths) {
  if (kEmbeddedVsix.empty()) {
    out::printError("Failed to write VSIX: this build carries no extension package");
    return false;
  }
  StagingFile staged;
  std::string_view bytes(reinterpret_cast<const char*>(kEmbeddedVsix.data()), kEmbeddedVsix.size());
  if (int err = staged.create(paths.tempDir, kVsixTempName, bytes); err != 0) {
    out::printError("Failed to write VSIX: " + base::systemErrorText(err));
    return false;
  }
  ChildResult child = runCaptured(paths.codeServerCli, {"--install-extension", staged.path()});
  // The checks run from no process at all, through a non-zero exit, to a refusal that arrives with
  // status 0. Only standard output reveals the last one, so without that check it would be
  // reported as a success.
  if (child.startError != 0) {
    out::printError("Could not run code-server: " + base::systemErrorText(child.startError));
    return false;
  }
  if (!child.exitedZero) {
    out::printError("Extension install failed: " + base::toValidUtf8(child.err));
    return false;
  }
  if (child.out.find(kNotInEditorTerminal) != std::string::npos) {
    out::printError("VS Code extension not installed: code-server answered \"" +
                    std::string(base::trim(base::toValidUtf8(child.out))) + "\"");
    hintWhereToRun();
    return false;
  }
  out::printSuccess("VS Code extension installed.");
  return true;
}

int runInstallSequence(const InstallPaths& paths) {
  // Without the editor's CLI socket code-server installs nothing and still
  // says it succeeded; stop before touching anything.
  if (paths.ipcHook.empty()) {
    out::printError(
        "install must run in a terminal of the editor: VSCODE_IPC_HOOK_CLI is not set here, so "
        "code-server cannot install the extension. Nothing was installed.");
    hintWhereToRun();
    return 1;
  }
  // Each step reports its own failure; none keeps a later one from running.
  std::vector<std::string> failed;
  const bool extensionInstalled = installExtensionPackage(paths);
  if (!extensionInstalled) failed.emplace_back("extension");
  if (!installSkills(paths)) failed.emplace_back("skills");
  if (!installBashCompletions(paths)) failed.emplace_back("bash completion");
  // Nothing from this call reaches `failed`, so it changes neither the summary nor the exit
  // status.
  removeLegacyScriptFile(paths);
  if (!injectBrowserScripts(paths)) failed.emplace_back("paste script");

  if (failed.empty()) {
    out::writeStdout("\n" + out::bold("Install complete.") +
                     " Reload VS Code to activate the extension:\n");
  } else {
    // If skills and bash completion fail but the extension went in, this names "skills" and "bash
    // completion", still asks for a reload, and the function returns 1.
    out::writeStdout("\n" + out::bold("Install incomplete:") + " " + base::join(failed, ", ") +
                     " failed (the ERROR lines say why)." +
                     (extensionInstalled ? " Reload VS Code to activate the extension:" : "") +
                     "\n");
  }
  if (extensionInstalled) {
    out::printHint("tovi-vscode reload");
    out::writeStdout("\n" + std::string(mcp::kRegistration));
  }
  return failed.empty() ? 0 : 1;
}

int run(const Install& c, commands::Context&) {
  InstallPaths paths = productionPaths();
  // productionPaths() leaves this null, and installSkills calls it to check a wiki copy, so it
  // must be set before the sequence starts.
  paths.commandTree = c.commandTree;
  return runInstallSequence(paths);
}

}  // namespace tovi::installer
