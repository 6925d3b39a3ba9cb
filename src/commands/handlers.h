// The client side of every editor command: one request, one rendering.
#pragma once

#include "frontend/cli.h"

namespace tovi::commands {

// files_modes.cpp
void runOpen(const frontend::Open& c);
void runReveal(const frontend::Reveal& c);
void runPreview(const frontend::Preview& c);
void runMode(const frontend::Mode& c);
void runSidebar(const frontend::Sidebar& c);
void runPanel(const frontend::Panel& c);
void runTerminal(const frontend::Terminal& c);
void runActivityBar(const frontend::ActivityBar& c);
void runReload(const frontend::Reload& c);

// settings.cpp
void runConfig(const frontend::Config& c);
void runTheme(const frontend::Theme& c);
void runFont(const frontend::Font& c);
void runFontSize(const frontend::FontSize& c);

// extensions_assistant.cpp
void runExtensions(const frontend::Extensions& c);
void runClaude(const frontend::Claude& c);

// queue_container_key.cpp
void runQueue(const frontend::Queue& c);
void runContainer(const frontend::Container& c);
void runApikey(const frontend::Apikey& c);

// command_notify_exec_health.cpp; runExec returns the exit status.
void runCommand(const frontend::Command& c);
void runNotify(const frontend::Notify& c);
int runExec(const frontend::Exec& c);
void runHealth(const frontend::Health& c);

}  // namespace tovi::commands
