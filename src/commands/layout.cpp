// mode and the layout commands: sidebar, panel, terminal, activity-bar.
#include <string>
#include <type_traits>

#include "commands/common.h"
#include "commands/handlers.h"
#include "base/output.h"

namespace tovi::commands {

namespace fe = tovi::cli;
using out::cyan;

namespace {

// Every layout action is one VS Code command sent to /command.
void runLayoutCommand(const char* id, const char* label) {
  postOrFail("/command", json{{"command", id}});
  out::printSuccess(std::string(label) + ": " + cyan(id));
}

}  // namespace

void runMode(const fe::Mode& c) {
  std::visit(
      [](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, fe::ModeClaudeCode>) {
          postOrFail("/mode/claudecode", json::object());
          out::printSuccess("Entered Claude Code-only mode (VS Code panel).");
        } else if constexpr (std::is_same_v<T, fe::ModeClaudeTty>) {
          postOrFail("/mode/claudetty", json::object());
          out::printSuccess("Entered Claude TTY mode (terminal + claude CLI).");
        } else if constexpr (std::is_same_v<T, fe::ModeTty>) {
          json body = json::object();
          if (m.command) body["command"] = *m.command;
          if (m.name) body["name"] = *m.name;
          json answer = postOrFail("/mode/tty", body);
          const std::string shown = stringMember(answer, "command").value_or("(none)");
          out::printSuccess("Entered TTY mode. Command: " + cyan(shown));
        } else {
          static_assert(std::is_same_v<T, fe::ModeReset>);
          postOrFail("/mode/reset", json::object());
          out::printSuccess("Reset VS Code to default layout.");
        }
      },
      c.sub);
}

void runSidebar(const fe::Sidebar& c) {
  switch (c.action) {
    case fe::Action::Show:
      return runLayoutCommand("workbench.action.focusSideBar", "Sidebar");
    case fe::Action::Hide:
      return runLayoutCommand("workbench.action.closeSidebar", "Sidebar");
    default:
      return runLayoutCommand("workbench.action.toggleSidebarVisibility", "Sidebar");
  }
}

void runPanel(const fe::Panel& c) {
  switch (c.action) {
    case fe::Action::Show:
      return runLayoutCommand("workbench.action.focusPanel", "Panel");
    case fe::Action::Hide:
      return runLayoutCommand("workbench.action.closePanel", "Panel");
    default:
      return runLayoutCommand("workbench.action.togglePanel", "Panel");
  }
}

void runTerminal(const fe::Terminal& c) {
  switch (c.action) {
    case fe::Action::Show:
      return runLayoutCommand("workbench.action.terminal.focus", "Terminal");
    // Closes the whole bottom panel; there is no terminal-only hide.
    case fe::Action::Hide:
      return runLayoutCommand("workbench.action.closePanel", "Terminal");
    case fe::Action::Toggle:
      return runLayoutCommand("workbench.action.terminal.toggleTerminal", "Terminal");
    case fe::Action::New:
      return runLayoutCommand("workbench.action.terminal.new", "New terminal created");
  }
}

void runActivityBar(const fe::ActivityBar&) {
  // The bar's state is not readable from here, so every action toggles.
  runLayoutCommand("workbench.action.toggleActivityBarVisibility", "Activity bar");
}

}  // namespace tovi::commands
