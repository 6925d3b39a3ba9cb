// terminals, terminal output and run, tasks and task run, through the built
// program: what is sent, and how what the person's terminals printed is
// shown (never able to move the caller's terminal) and turned into a status.
#include "commands/terminals.h"

#include "command_rows.h"

namespace tovi::testing {
namespace {

// A bare JSON member with no braces and no comma at either end, because the rows splice it between
// other members and supply the commas themselves; a comma added here would break each answer that
// uses it. The id and name reappear in the expected texts as "terminal bash (1)", so a change to
// either means changing those too. The row with nothing recorded writes out its own terminal,
// since it needs another id and integration off.
const std::string kBash = R"("terminal":{"id":1,"name":"bash","shellIntegration":true})";

// Each row gives its name, the arguments, the method, path and body expected at the bridge, the
// answer sent back, then stdout, stderr and, where it matters, the exit status. Empty request
// fields mean nothing may be sent. With --wait, an exit code of 3 becomes status 3, a null code 1,
// a time-out 124, and a command that was only typed 1. Output without a final newline gets one
// ("so far"), a newline inside a problem's message becomes a space, and raw output is followed by
// a colour reset so that an open colour cannot reach the status line.
INSTANTIATE_TEST_SUITE_P(
    Terminals, CommandRow,
    ::testing::Values(
        Row{"terminals_lines",
            {"terminals"},
            "GET",
            "/terminals",
            "",
            answer(R"({"ok":true,"terminals":[
              {"id":1,"name":"bash","pid":7,"cwd":"/w","active":true,"shellIntegration":true,
               "lastCommand":{"command":"make","exitCode":2,"endedAt":"T"}},
              {"id":2,"name":"x\u001b]0;t\u0007","pid":null,"cwd":null,"active":false,
               "shellIntegration":false,"lastCommand":null}]})"),
            "* 1  bash  pid 7  /w  last: make (exit 2, T)\n"
            "  2  x\\x1b]0;t\\x07  (no shell integration)\n",
            ""},
        Row{"output_plain_is_terminal_safe",
            {"terminal", "output"},
            "POST",
            "/terminal/output",
            R"({"last":1,"raw":false})",
            answer(R"({"ok":true,)" + kBash + R"(,"recordSince":"S","commands":[
              {"command":"cat f","cwd":"/w","exitCode":0,"running":false,"startedAt":"A",
               "endedAt":"B","output":"a\u001b[2Jb\n","droppedBytes":0,"startMissed":false}]})"),
            "$ cat f\na\\x1b[2Jb\n" + D("[exit 0, in /w, started A, ended B]") + "\n",
            ""},
        Row{"output_raw_keeps_colours_only",
            {"terminal", "output", "bash", "--raw", "--last", "2"},
            "POST",
            "/terminal/output",
            R"({"last":2,"raw":true,"terminal":"bash"})",
            answer(R"({"ok":true,)" + kBash + R"(,"recordSince":"S","commands":[
              {"command":"ls","cwd":null,"exitCode":null,"running":true,"startedAt":null,
               "endedAt":null,"output":"\u001b[31mred\u001b[0m\u001b[H\r\n","droppedBytes":5,
               "startMissed":true}]})"),
            "$ ls\n\x1b[31mred\x1b[0m\\x1b[H\n\x1b[0m" + D("[still running]") + "\n",
            hint("The record began after this command started: its output is missing.") +
                hint("The first 5 bytes of its output were dropped (the last 1 MiB are kept).")},
        Row{"output_nothing_recorded",
            {"terminal", "output"},
            "POST",
            "/terminal/output",
            R"({"last":1,"raw":false})",
            answer(R"({"ok":true,"terminal":{"id":3,"name":"sh","shellIntegration":false},
              "recordSince":"S","commands":[]})"),
            "No commands recorded in terminal sh (3) since S.\n",
            hint("Shell integration is off in this terminal: its commands are not recorded.")},
        Row{"run_wait_exits_with_the_status",
            {"terminal", "run", "--wait", "5", "--", "echo hi; exit 3"},
            "POST",
            "/terminal/run",
            R"({"command":"echo hi; exit 3","show":false,"waitSec":5})",
            answer(R"({"ok":true,"outcome":"ended",)" + kBash +
                   R"(,"exitCode":3,"output":"hi\n"})"),
            "hi\n",
            "",
            3},
        Row{"run_wait_without_an_exit_code_is_1",
            {"terminal", "run", "bash", "--wait", "5", "--", "x"},
            "POST",
            "/terminal/run",
            R"({"command":"x","show":false,"terminal":"bash","waitSec":5})",
            answer(R"({"ok":true,"outcome":"ended",)" + kBash + R"(,"exitCode":null,"output":""})"),
            "",
            hint("The terminal reported no exit code."),
            1},
        Row{"run_wait_time_out_is_124",
            {"terminal", "run", "--new", "job", "--wait", "1", "--", "sleep 9"},
            "POST",
            "/terminal/run",
            R"({"command":"sleep 9","new":"job","show":false,"waitSec":1})",
            answer(R"({"ok":true,"outcome":"timeout",)" + kBash + R"(,"output":"so far"})"),
            "so far\n",
            error("Still running after 1 s in terminal bash (1); it goes on there."),
            124},
        Row{"run_without_integration_cannot_wait",
            {"terminal", "run", "--wait", "5", "--", "ls"},
            "POST",
            "/terminal/run",
            R"({"command":"ls","show":false,"waitSec":5})",
            answer(R"({"ok":true,"outcome":"sent","shellIntegration":false,)" + kBash + "}"),
            "",
            error("Shell integration is off in terminal bash (1): the command was typed there, but "
                  "its end cannot be seen, so there is no exit status."),
            1},
        Row{"run_started",
            {"terminal", "run", "--show", "--", "make"},
            "POST",
            "/terminal/run",
            R"({"command":"make","show":true})",
            answer(R"({"ok":true,"outcome":"started",)" + kBash + "}"),
            ok("Running in terminal bash (1): make"),
            ""},
        Row{"run_without_a_command_sends_nothing",
            {"terminal", "run"},
            "",
            "",
            "",
            "",
            "",
            "error: COMMAND is required\n\nFor more information, try 'tovi-vscode terminal run "
            "--help'.\n",
            2},
        Row{"tasks_lines",
            {"tasks"},
            "GET",
            "/tasks",
            "",
            answer(R"({"ok":true,"tasks":[
              {"name":"build","source":"Workspace","group":"build","detail":null,"running":true},
              {"name":"test","source":"npm","group":null,"detail":"jest","running":false}]})"),
            "* Workspace: build  [build]  running\n  npm: test  jest\n",
            ""},
        Row{"task_run_wait_problems_and_status",
            {"task", "run", "build", "--wait", "60"},
            "POST",
            "/task/run",
            R"({"name":"build","waitSec":60})",
            answer(R"({"ok":true,"outcome":"ended","task":{"name":"build","source":"Workspace"},
              "exitCode":2,"problems":[{"path":"/w/a.c","line":3,"column":5,"severity":"error",
              "message":"boom\nagain","source":"gcc"}]})"),
            "/w/a.c:3:5: error: boom again [gcc]\nTask Workspace: build exited with 2.\n",
            "",
            2},
        Row{"task_run_refused_when_running",
            {"task", "run", "watch"},
            "POST",
            "/task/run",
            R"({"name":"watch"})",
            refusal(
                R"({"error":"task \"Workspace: watch\" is already running; not started again"})"),
            "",
            error("VS Code error: task \"Workspace: watch\" is already running; not started again"),
            1}),
    rowName);

// Calls the filter directly, without the program, so that single sequences can be checked byte for
// byte. An escape sequence survives only if it is a complete colour sequence, ending in m; other
// control bytes in these cases become visible text, apart from the line breaks.
TEST(ColoursOnly, KeepsColoursAndEscapesTheRest) {
  // In the literals below, a single backslash before x makes the real control byte, while a
  // doubled one makes the four visible characters that replace it.
  struct Case {
    std::string in, out;
  };
  // Both separators in colour parameters, semicolon and colon, must pass unchanged. A carriage
  // return directly before a newline is dropped, but a lone one is escaped, since it would let
  // later text overwrite the line: "a\r\nb\rc" keeps its one line break and shows the second
  // return as \x0d. The last case is a sequence cut off after its bracket: let through, it would
  // join with whatever is printed next and could form a working sequence.
  const Case cases[] = {
      {"\x1b[1;31mx\x1b[0m", "\x1b[1;31mx\x1b[0m"},
      {"\x1b[38:2::1:2:3my", "\x1b[38:2::1:2:3my"},
      {"a\x1b[2Jb", "a\\x1b[2Jb"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
      {"a\r\nb\rc", "a\nb\\x0dc"},
      {"\x1b[", "\\x1b["},
  };
  // The check is not fatal, so one wrong case does not hide the others, and the input is printed
  // with each failure.
  for (const auto& c : cases) EXPECT_EQ(commands::coloursOnly(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tovi::testing
