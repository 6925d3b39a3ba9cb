#include "installer/install.h"

#include <cstdlib>

#include "base/home_dir.h"
#include "base/output.h"
#include "base/system_error.h"
#include "base/utf8.h"
#include "installer/completions.h"
#include "installer/embedded_vsix.h"
#include "installer/skills.h"
#include "installer/system.h"
#include "installer/workbench.h"

namespace tovi::installer {

InstallPaths productionPaths() {
  InstallPaths paths;
  paths.home = base::resolveHomeDir();
  paths.tempDir = "/tmp";
  paths.codeServerCli = kCodeServerCli;
  const char* wiki = std::getenv(std::string(kWikiUrlEnv).c_str());
  paths.wikiFilesUrl = (wiki != nullptr && *wiki != '\0') ? wiki : std::string(kWikiFilesUrl);
  paths.wikiMirrorHost = kWikiMirrorHost;
  paths.workbenchHtml = kWorkbenchHtml;
  paths.sudo = "sudo";
  return paths;
}

void installExtensionPackage(const InstallPaths& paths) {
  if (kEmbeddedVsix.empty()) {
    out::printError("Failed to write VSIX: this build carries no extension package");
    return;
  }
  StagingFile staged;
  std::string_view bytes(reinterpret_cast<const char*>(kEmbeddedVsix.data()), kEmbeddedVsix.size());
  if (int err = staged.create(paths.tempDir, kVsixTempName, bytes); err != 0) {
    out::printError("Failed to write VSIX: " + base::systemErrorText(err));
    return;
  }
  ChildResult child = runCaptured(paths.codeServerCli, {"--install-extension", staged.path()});
  if (child.startError != 0) {
    out::printError("Could not run code-server: " + base::systemErrorText(child.startError));
  } else if (!child.exitedZero) {
    out::printError("Extension install failed: " + base::toValidUtf8(child.err));
  } else {
    out::printSuccess("VS Code extension installed.");
  }
}

int runInstallSequence(const InstallPaths& paths) {
  installExtensionPackage(paths);
  if (!installSkillPack(paths)) return 2;
  installBashCompletions(paths);
  removeLegacyScriptFile(paths);
  injectBrowserScripts(paths);
  out::writeStdout("\n" + out::bold("Install complete.") +
                   " Reload VS Code to activate the extension:\n");
  out::printHint("tovi-vscode reload");
  return 0;
}

int run(const Install&, commands::Context&) {
  return runInstallSequence(productionPaths());
}

}  // namespace tovi::installer
