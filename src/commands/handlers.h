// The client side of every editor command: one request, one rendering.
#pragma once

#include "cli/parser.h"

namespace tovi::commands {

// files.cpp
void runOpen(const cli::Open& c);
void runReveal(const cli::Reveal& c);
void runPreview(const cli::Preview& c);

// layout.cpp
void runMode(const cli::Mode& c);
void runSidebar(const cli::Sidebar& c);
void runPanel(const cli::Panel& c);
void runTerminal(const cli::Terminal& c);
void runActivityBar(const cli::ActivityBar& c);

// settings.cpp
void runConfig(const cli::Config& c);
void runTheme(const cli::Theme& c);
void runFont(const cli::Font& c);
void runFontSize(const cli::FontSize& c);

// extensions.cpp
void runExtensions(const cli::Extensions& c);

// claude.cpp
void runClaude(const cli::Claude& c);

// queue.cpp
void runQueue(const cli::Queue& c);

// container.cpp
void runContainer(const cli::Container& c);
void runApikey(const cli::Apikey& c);

// window.cpp
void runCommand(const cli::Command& c);
void runNotify(const cli::Notify& c);
void runReload(const cli::Reload& c);

// exec.cpp; returns the exit status.
int runExec(const cli::Exec& c);

// health.cpp
void runHealth(const cli::Health& c);

}  // namespace tovi::commands
