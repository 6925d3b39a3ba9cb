#include "commands/layout.h"

#include "base/output.h"
#include "commands/common.h"

namespace tovi::commands {

namespace route = bridge::route;
using out::cyan;

namespace {

// Every layout action is one VS Code command sent to /command.
int runLayoutCommand(Context& ctx, const char* id, const char* label) {
  postOrFail(ctx, route::kCommand, json{{"command", id}});
  out::printSuccess(std::string(label) + ": " + cyan(id));
  return 0;
}

}  // namespace

int run(const ModeClaudeCode&, Context& ctx) {
  postOrFail(ctx, route::kModeClaudeCode, json::object());
  out::printSuccess("Entered Claude Code-only mode (VS Code panel).");
  return 0;
}

int run(const ModeClaudeTty&, Context& ctx) {
  postOrFail(ctx, route::kModeClaudeTty, json::object());
  out::printSuccess("Entered Claude TTY mode (terminal + claude CLI).");
  return 0;
}

int run(const ModeTty& c, Context& ctx) {
  json body = json::object();
  if (c.command) body["command"] = *c.command;
  if (c.name) body["name"] = *c.name;
  json answer = postOrFail(ctx, route::kModeTty, body);
  const std::string shown = stringMember(answer, "command").value_or("(none)");
  out::printSuccess("Entered TTY mode. Command: " + cyan(shown));
  return 0;
}

int run(const ModeReset&, Context& ctx) {
  postOrFail(ctx, route::kModeReset, json::object());
  out::printSuccess("Reset VS Code to default layout.");
  return 0;
}

int run(const Sidebar& c, Context& ctx) {
  switch (c.action) {
    case Action::Show:
      return runLayoutCommand(ctx, "workbench.action.focusSideBar", "Sidebar");
    case Action::Hide:
      return runLayoutCommand(ctx, "workbench.action.closeSidebar", "Sidebar");
    default:
      return runLayoutCommand(ctx, "workbench.action.toggleSidebarVisibility", "Sidebar");
  }
}

int run(const Panel& c, Context& ctx) {
  switch (c.action) {
    case Action::Show:
      return runLayoutCommand(ctx, "workbench.action.focusPanel", "Panel");
    case Action::Hide:
      return runLayoutCommand(ctx, "workbench.action.closePanel", "Panel");
    default:
      return runLayoutCommand(ctx, "workbench.action.togglePanel", "Panel");
  }
}

int run(const Terminal& c, Context& ctx) {
  switch (c.action) {
    case Action::Show:
      return runLayoutCommand(ctx, "workbench.action.terminal.focus", "Terminal");
    // Closes the whole bottom panel; there is no terminal-only hide.
    case Action::Hide:
      return runLayoutCommand(ctx, "workbench.action.closePanel", "Terminal");
    case Action::Toggle:
      return runLayoutCommand(ctx, "workbench.action.terminal.toggleTerminal", "Terminal");
    case Action::New:
      break;
  }
  return runLayoutCommand(ctx, "workbench.action.terminal.new", "New terminal created");
}

int run(const ActivityBar&, Context& ctx) {
  // The bar's state is not readable from here, so every action toggles.
  return runLayoutCommand(ctx, "workbench.action.toggleActivityBarVisibility", "Activity bar");
}

}  // namespace tovi::commands
