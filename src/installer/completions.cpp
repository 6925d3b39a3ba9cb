#include "installer/completions.h"

#include <cerrno>
#include <vector>

#include "base/output.h"
#include "base/system_error.h"
#include "base/utf8.h"
#include "base/version.h"
#include "cli/command_tree.h"
#include "cli/values.h"
#include "installer/completions/walk.h"
#include "installer/install.h"
#include "installer/system.h"

namespace tovi::installer {
namespace {

using cli::CommandNode;

}  // namespace

std::optional<std::string> completionScript(const CommandNode& root, std::string_view shell,
                                            std::string_view programName) {
  cli::Shell which;
  try {
    which = cli::shellNamed(shell);
  } catch (const cli::ConversionError&) {
    return std::nullopt;
  }
  const std::vector<completion::Node> nodes = completion::flattenTree(root);
  switch (which) {
    case cli::Shell::Bash:
      return completion::bashScript(nodes, programName);
    case cli::Shell::Elvish:
      return completion::elvishScript(nodes, programName);
    case cli::Shell::Fish:
      return completion::fishScript(nodes, programName);
    case cli::Shell::Powershell:
      return completion::powershellScript(nodes, programName);
    case cli::Shell::Zsh:
      return completion::zshScript(nodes, programName);
  }
  return std::nullopt;
}

// The script depends on the command tree alone, so the context is left unused and no editor needs
// to run.
int run(const Completions& c, commands::Context&) {
  const std::string shell = cli::shellName(c.shell);
  auto script = completionScript(c.commandTree(), shell, base::kProgramName);
  if (!script) {
    // The parser only lets the five shells through; this guards other callers.
    out::printError("unknown shell: " + shell);
    return 2;
  }
  out::writeStdout(*script);
  return 0;
}

bool installBashCompletions(const InstallPaths& paths) {
  // Step 4: the file the bash-completion package loads on demand.
  const std::string folder = paths.home + "/.local/share/bash-completion/completions";
  const std::string file = folder + "/tovi-vscode";
  createFolder(folder);
  std::string script = *completionScript(paths.commandTree(), "bash", base::kProgramName);
  bool ok = true;
  if (int err = writeWholeFile(file, script); err != 0) {
    out::printError("Failed to write completions: " + base::systemErrorText(err));
    ok = false;
  } else {
    out::printSuccess("Bash completions installed to " + out::cyan(file));
  }

  // Step 5: the loader line in .bashrc, once.
  const std::string bashrc = paths.home + "/.bashrc";
  std::string text;
  // The marker is looked for in the bytes: a .bashrc that is not all UTF-8
  // still gets the line once.
  if (auto content = readWholeFile(bashrc)) text = std::move(*content);
  if (text.find(kCompletionsMarker) != std::string::npos) return ok;
  int err = appendToExisting(bashrc, "\n" + std::string(kCompletionsMarker) + "\n" +
                                         std::string(kCompletionsLoaderLine) + "\n");
  if (err == ENOENT) {
    // Never created for a user who has none (a zsh user, say): the file
    // above is what bash-completion loads, so nothing failed.
    out::writeStdout(out::dim("  No .bashrc to add the loader line to; left as it is.") + "\n");
    return ok;
  }
  if (err != 0) {
    out::printError("Failed to update .bashrc: " + base::systemErrorText(err));
    return false;
  }
  out::printSuccess("Bash completions added to .bashrc");
  return ok;
}

}  // namespace tovi::installer
