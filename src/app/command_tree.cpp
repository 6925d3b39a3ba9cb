#include "app/command_tree.h"

#include <utility>

#include "base/version.h"
#include "commands/ask_tree.h"
#include "commands/claude_tree.h"
#include "commands/container_tree.h"
#include "commands/exec_tree.h"
#include "commands/extensions_tree.h"
#include "commands/files_tree.h"
#include "commands/health_tree.h"
#include "commands/knowledge_tree.h"
#include "commands/debug_tree.h"
#include "commands/layout_tree.h"
#include "commands/queue_tree.h"
#include "commands/settings_tree.h"
#include "commands/terminals_tree.h"
#include "commands/window_tree.h"
#include "commands/windows_tree.h"
#include "installer/completions_tree.h"
#include "installer/doctor_tree.h"
#include "installer/install_tree.h"
#include "mcp/mcp_tree.h"

namespace tovi::app {
namespace {

// One module: its top-level commands and the structs its list names.
struct Module {
  std::vector<cli::CommandNode> commands;
  std::vector<std::type_index> listed;
};

// The unnamed parameter only carries its type: an argument of type CommandList<A, B> deduces
// Options as A, B and yields typeid(A), typeid(B).
template <class... Options>
std::vector<std::type_index> typesOf(commands::CommandList<Options...>) {
  return {typeid(Options)...};
}

template <class List>
Module module(std::vector<cli::CommandNode> commands) {
  return {std::move(commands), typesOf(List{})};
}

// Top-level commands keep their places in help and completions: a new
// module goes in where its commands should be listed.
std::vector<Module> modules() {
  return {
      module<commands::FilesCommands>(commands::filesTree()),
      module<commands::ExtensionsCommands>(commands::extensionsTree()),
      module<commands::ClaudeCommands>(commands::claudeTree()),
      module<commands::LayoutCommands>(commands::layoutTree()),
      module<commands::WindowCommands>(commands::windowTree()),
      module<commands::SettingsCommands>(commands::settingsTree()),
      module<commands::ExecCommands>(commands::execTree()),
      module<commands::QueueCommands>(commands::queueTree()),
      module<commands::AskCommands>(commands::askTree()),
      module<commands::ContainerCommands>(commands::containerTree()),
      module<installer::InstallCommands>(installer::installTree(commandTree)),
      module<commands::HealthCommands>(commands::healthTree()),
      module<commands::WindowsCommands>(commands::windowsTree()),
      module<installer::DoctorCommands>(installer::doctorTree(commandTree)),
      module<commands::KnowledgeCommands>(commands::knowledgeTree()),
      module<commands::DebugCommands>(commands::debugTree()),
      module<commands::TerminalsCommands>(commands::terminalsTree()),
      module<mcp::McpCommands>(mcp::mcpTree(commandTree)),
      module<installer::CompletionsCommands>(installer::completionsTree(commandTree)),
  };
}

}  // namespace

cli::CommandNode commandTree() {
  cli::CommandNode root =
      cli::group(std::string(base::kProgramName), "Control VS Code from Docker processes", {});
  root.version = std::string(base::kVersion);
  // Read by the parser wherever it stands on the command line (parser.cpp).
  root.arguments = {cli::option(std::string(cli::kWindowOption), "SEL", cli::ArgKind::Text,
                                "The editor window to reach: a port, a window id or a path "
                                "(see tovi-vscode windows)")};
  // back() is the window option because the list above holds just that one; an option added after
  // it would receive these values instead.
  root.arguments.back().valuesFrom = {"windows", "--ids"};
  // The loop keeps the returned vector alive until it ends, and the non-const reference lets the
  // nodes be moved out.
  for (Module& m : modules()) {
    for (cli::CommandNode& c : m.commands) root.subcommands.push_back(std::move(c));
  }
  return root;
}

// The tree is a temporary that dies when this call returns, so the outcome must not point into it.
cli::ParseOutcome parseCommandLine(const std::vector<std::string>& argsWithoutProgramName) {
  return cli::parseCommandLine(commandTree(), argsWithoutProgramName);
}

// Follows the table's order and keeps duplicates.
std::vector<std::type_index> listedCommands() {
  std::vector<std::type_index> all;
  for (const Module& m : modules()) all.insert(all.end(), m.listed.begin(), m.listed.end());
  return all;
}

}  // namespace tovi::app
