#include "commands/layout.h"

#include "base/output.h"
#include "commands/common.h"

namespace tovi::commands {

namespace route = bridge::route;
using out::cyan;

namespace {

// Every layout action is one VS Code command sent to /command.
// `what` says what happened; the id is kept for whoever retraces it.
int runLayoutCommand(Context& ctx, const char* id, const char* what) {
  postOrFail(ctx, route::kCommand, json{{"command", id}});
  out::printSuccess(std::string(what) + " (" + cyan(id) + ").");
  return 0;
}

}  // namespace

int run(const ModeClaudeCode&, Context& ctx) {
  postOrFail(ctx, route::kModeClaudeCode, json::object());
  out::printSuccess("Entered Claude Code-only mode (VS Code panel).");
  return 0;
}

// The window first asks its terminal's shell whether `claude` runs (up to 5 s), then waits
// for the terminal to settle: more than an ordinary request.
constexpr int kClaudeTtySec = 15;

int run(const ModeClaudeTty&, Context& ctx) {
  postOrFail(ctx, route::kModeClaudeTty, json::object(), kClaudeTtySec);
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
      return runLayoutCommand(ctx, "workbench.action.focusSideBar", "Sidebar shown");
    case Action::Hide:
      return runLayoutCommand(ctx, "workbench.action.closeSidebar", "Sidebar hidden");
    default:
      return runLayoutCommand(ctx, "workbench.action.toggleSidebarVisibility", "Sidebar toggled");
  }
}

int run(const Panel& c, Context& ctx) {
  switch (c.action) {
    case Action::Show:
      return runLayoutCommand(ctx, "workbench.action.focusPanel", "Panel shown");
    case Action::Hide:
      return runLayoutCommand(ctx, "workbench.action.closePanel", "Panel hidden");
    default:
      return runLayoutCommand(ctx, "workbench.action.togglePanel", "Panel toggled");
  }
}

int run(const Terminal& c, Context& ctx) {
  switch (c.action) {
    case Action::Show:
      return runLayoutCommand(ctx, "workbench.action.terminal.focus", "Terminal shown");
    // Closes the whole bottom panel; there is no terminal-only hide.
    case Action::Hide:
      return runLayoutCommand(ctx, "workbench.action.closePanel",
                              "Terminal hidden with the whole bottom panel");
    case Action::Toggle:
      return runLayoutCommand(ctx, "workbench.action.terminal.toggleTerminal", "Terminal toggled");
    case Action::New:
      break;
  }
  return runLayoutCommand(ctx, "workbench.action.terminal.new", "New terminal created");
}

// The extension reads the bar's state and toggles only when it must, so
// `show` and `hide` hold whatever the bar looked like before.
int run(const ActivityBar& c, Context& ctx) {
  const char* action = c.action == Action::Show ? "show" : c.action == Action::Hide ? "hide" : "toggle";
  json answer = postOrFail(ctx, route::kActivityBar, json{{"action", action}});
  const json* visible = member(answer, "visible");
  const json* changed = member(answer, "changed");
  if (!visible || !visible->is_boolean()) {
    out::printSuccess(std::string("Activity bar: ") + action + " sent.");
    return 0;
  }
  const bool shown = visible->get<bool>();
  const bool moved = !changed || !changed->is_boolean() || changed->get<bool>();
  out::printSuccess(std::string("Activity bar ") + (moved ? "" : "already ") +
                    (shown ? (moved ? "shown." : "visible.") : "hidden."));
  return 0;
}

}  // namespace tovi::commands
