// mode and the layout commands, through the built program.
#include "command_rows.h"

namespace tovi::testing {
namespace {

INSTANTIATE_TEST_SUITE_P(
    Layout, CommandRow,
    ::testing::Values(
        Row{"mode_claudecode",
            {"mode", "claudecode"},
            "POST",
            "/mode/claudecode",
            "{}",
            answer(R"({"ok":true,"mode":"claudecode"})"),
            ok("Entered Claude Code-only mode (VS Code panel)."),
            ""},
        Row{"mode_claudetty",
            {"mode", "claudetty"},
            "POST",
            "/mode/claudetty",
            "{}",
            answer(R"({"ok":true,"mode":"claudetty"})"),
            ok("Entered Claude TTY mode (terminal + claude CLI)."),
            ""},
        Row{"mode_reset",
            {"mode", "reset"},
            "POST",
            "/mode/reset",
            "{}",
            answer(R"({"ok":true,"mode":"reset"})"),
            ok("Reset VS Code to default layout."),
            ""},
        Row{"mode_tty_bare",
            {"mode", "tty"},
            "POST",
            "/mode/tty",
            "{}",
            answer(R"j({"ok":true,"mode":"tty","command":"(none)","name":"Terminal"})j"),
            ok("Entered TTY mode. Command: " + C("(none)")),
            ""},
        Row{"mode_tty_name_only",
            {"mode", "tty", "-n", "Monitor"},
            "POST",
            "/mode/tty",
            R"({"name":"Monitor"})",
            answer(R"({"ok":true})"),
            ok("Entered TTY mode. Command: " + C("(none)")),
            ""},
        Row{"mode_tty_command_and_name",
            {"mode", "tty", "--command=htop", "--name", "Top"},
            "POST",
            "/mode/tty",
            R"({"command":"htop","name":"Top"})",
            answer(R"({"ok":true,"mode":"tty","command":"htop","name":"Top"})"),
            ok("Entered TTY mode. Command: " + C("htop")),
            ""},
        Row{"sidebar_show_refused",
            {"sidebar", "show"},
            "POST",
            "/command",
            R"({"command":"workbench.action.focusSideBar"})",
            FakeBridge::http(500, R"({"error":"command not found"})"),
            "",
            error("VS Code error: command not found"),
            1}),
    rowName);

struct Layout {
  std::string command, action, id, label;
};

Row layoutRow(const Layout& l) {
  std::string name = l.command + "_" + l.action;
  for (char& ch : name) {
    if (ch == '-') ch = '_';
  }
  return Row{name,
             {l.command, l.action},
             "POST",
             "/command",
             R"({"command":")" + l.id + R"("})",
             answer(R"({"ok":true,"command":")" + l.id + R"("})"),
             ok(l.label + ": " + C(l.id)),
             ""};
}

INSTANTIATE_TEST_SUITE_P(
    LayoutTable, CommandRow,
    ::testing::Values(
        layoutRow({"sidebar", "show", "workbench.action.focusSideBar", "Sidebar"}),
        layoutRow({"sidebar", "hide", "workbench.action.closeSidebar", "Sidebar"}),
        layoutRow({"sidebar", "toggle", "workbench.action.toggleSidebarVisibility", "Sidebar"}),
        layoutRow({"panel", "show", "workbench.action.focusPanel", "Panel"}),
        layoutRow({"panel", "hide", "workbench.action.closePanel", "Panel"}),
        layoutRow({"panel", "toggle", "workbench.action.togglePanel", "Panel"}),
        layoutRow({"terminal", "show", "workbench.action.terminal.focus", "Terminal"}),
        layoutRow({"terminal", "hide", "workbench.action.closePanel", "Terminal"}),
        layoutRow({"terminal", "toggle", "workbench.action.terminal.toggleTerminal", "Terminal"}),
        layoutRow({"terminal", "new", "workbench.action.terminal.new", "New terminal created"}),
        layoutRow({"activity-bar", "show", "workbench.action.toggleActivityBarVisibility",
                   "Activity bar"}),
        layoutRow({"activity-bar", "hide", "workbench.action.toggleActivityBarVisibility",
                   "Activity bar"}),
        layoutRow({"activity-bar", "toggle", "workbench.action.toggleActivityBarVisibility",
                   "Activity bar"})),
    rowName);

}  // namespace
}  // namespace tovi::testing
