// The parsed command: one alternative per leaf command, joined from the
// command modules' lists. A new module's list goes here once; a new command
// only joins its module's list.
#pragma once

#include "commands/ask.h"
#include "commands/claude.h"
#include "commands/container.h"
#include "commands/exec.h"
#include "commands/extensions.h"
#include "commands/files.h"
#include "commands/health.h"
#include "commands/knowledge.h"
#include "commands/layout.h"
#include "commands/queue.h"
#include "commands/settings.h"
#include "commands/window.h"
#include "commands/windows.h"
#include "installer/completions.h"
#include "installer/install.h"
#include "mcp/server.h"

namespace tovi::cli {

using CommandValue = commands::VariantOf<
    commands::FilesCommands, commands::ExtensionsCommands, commands::ClaudeCommands,
    commands::LayoutCommands, commands::WindowCommands, commands::SettingsCommands,
    commands::ExecCommands, commands::QueueCommands, commands::ContainerCommands,
    installer::InstallCommands, commands::HealthCommands, commands::WindowsCommands,
    installer::CompletionsCommands, mcp::McpCommands, commands::AskCommands,
    commands::KnowledgeCommands>;

}  // namespace tovi::cli
