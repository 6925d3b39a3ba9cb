// mode and the layout commands, through the built program.
#include "command_rows.h"

namespace tovi::testing {
namespace {

// A row lists the test name, arguments, HTTP method, path, JSON body and bridge answer, then the
// expected output, error text and, for the refused row, exit status 1. With -n alone the body
// carries just the name, and the line still reports (none). The bare tty answer needs the R"j(
// delimiter because its (none)" contains the two characters that end a plain R"( string.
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

// The first two strings form the command line, id is the editor command that must be posted and
// comes back in the answer, and label opens the success message.
struct Layout {
  // Values are given by position and all four are strings, so swapped ones still compile and show
  // up only as a failing row.
  std::string command, action, id, label;
};

// Builds the arguments, request, answer and message from the same four strings, so each id is
// written once per table line.
Row layoutRow(const Layout& l) {
  std::string name = l.command + "_" + l.action;
  for (char& ch : name) {
    // GoogleTest takes only letters, digits and underscores in a parameterized test's name; a
    // command such as activity-bar would become activity_bar.
    if (ch == '-') ch = '_';
  }
  // The raw pieces close around the id: panel show gives
  // {"command":"workbench.action.focusPanel"}. The id is pasted in unescaped, so it must hold no
  // quote or backslash.
  return Row{name,
             {l.command, l.action},
             "POST",
             "/command",
             R"({"command":")" + l.id + R"("})",
             answer(R"({"ok":true,"command":")" + l.id + R"("})"),
             ok(l.label + " (" + C(l.id) + ")."),
             ""};
}

// The prefix must differ from Layout above, since both instantiate CommandRow. Each command and
// action pair must be unique too, as it becomes the test name. Hiding the panel and hiding the
// terminal post the same id; only the labels differ.
INSTANTIATE_TEST_SUITE_P(
    LayoutTable, CommandRow,
    ::testing::Values(
        layoutRow({"sidebar", "show", "workbench.action.focusSideBar", "Sidebar shown"}),
        layoutRow({"sidebar", "hide", "workbench.action.closeSidebar", "Sidebar hidden"}),
        layoutRow(
            {"sidebar", "toggle", "workbench.action.toggleSidebarVisibility", "Sidebar toggled"}),
        layoutRow({"panel", "show", "workbench.action.focusPanel", "Panel shown"}),
        layoutRow({"panel", "hide", "workbench.action.closePanel", "Panel hidden"}),
        layoutRow({"panel", "toggle", "workbench.action.togglePanel", "Panel toggled"}),
        layoutRow({"terminal", "show", "workbench.action.terminal.focus", "Terminal shown"}),
        layoutRow({"terminal", "hide", "workbench.action.closePanel",
                   "Terminal hidden with the whole bottom panel"}),
        layoutRow({"terminal", "toggle", "workbench.action.terminal.toggleTerminal",
                   "Terminal toggled"}),
        layoutRow({"terminal", "new", "workbench.action.terminal.new", "New terminal created"})),
    rowName);

// The bar's state lives in the editor: the extension answers whether it is
// visible now and whether it had to change.
Row activityBarRow(const std::string& name, const std::string& action, const std::string& reply,
                   const std::string& message) {
  // The action travels in the body to a path of its own, with no editor command id. An empty reply
  // leaves the answer field empty.
  return Row{name,
             {"activity-bar", action},
             "POST",
             "/activity-bar",
             R"({"action":")" + action + R"("})",
             reply.empty() ? "" : answer(reply),
             ok(message),
             ""};
}

// The message follows the answer, not just the request: toggle answered with visible true prints
// shown, and hide with changed false prints already hidden. Without those fields the message only
// says the action was sent.
INSTANTIATE_TEST_SUITE_P(
    ActivityBar, CommandRow,
    ::testing::Values(
        activityBarRow("bar_show", "show", R"({"ok":true,"visible":true,"changed":true})",
                       "Activity bar shown."),
        activityBarRow("bar_show_when_visible", "show",
                       R"({"ok":true,"visible":true,"changed":false})",
                       "Activity bar already visible."),
        activityBarRow("bar_hide", "hide", R"({"ok":true,"visible":false,"changed":true})",
                       "Activity bar hidden."),
        activityBarRow("bar_hide_when_hidden", "hide",
                       R"({"ok":true,"visible":false,"changed":false})",
                       "Activity bar already hidden."),
        activityBarRow("bar_toggle", "toggle", R"({"ok":true,"visible":true,"changed":true})",
                       "Activity bar shown."),
        activityBarRow("bar_answer_without_state", "toggle", R"({"ok":true})",
                       "Activity bar: toggle sent."),
        Row{"bar_older_extension",
            {"activity-bar", "hide"},
            "POST",
            "/activity-bar",
            R"({"action":"hide"})",
            FakeBridge::http(404, R"({"error":"not found"})"),
            "",
            error("VS Code error: not found"),
            1}),
    rowName);

}  // namespace
}  // namespace tovi::testing
