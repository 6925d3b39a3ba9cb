// debug: the built program against a scripted bridge, in a folder holding a
// real program (breakpoints and --program must name a file that is there).
#include "command_rows.h"

#include <nlohmann/json.hpp>

#include "commands/debug.h"

namespace tovi::testing {
namespace {

using nlohmann::json;

struct Case {
  std::string name;
  Args args;
  std::string target;  // empty: no request may be sent
  json body;           // null: a GET; "<root>" in a text stands for the folder
  std::string reply;   // the answer's JSON
  std::string out;
  std::string err;  // a part of standard error; empty: nothing on it
  int status = 0;
};

std::string rooted(std::string text, const std::string& root) {
  for (auto at = text.find("<root>"); at != std::string::npos; at = text.find("<root>", at)) {
    text.replace(at, 6, root);
    at += root.size();
  }
  return text;
}

void runCases(const std::vector<Case>& cases) {
  TempDir dir;
  dir.write("app.js", "for (let i = 0; i < 3; i++) {\n  console.log(i);\n}\n");
  const std::string root = dir.path().string();
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    FakeBridge bridge;
    if (!tc.target.empty()) bridge.enqueue(answer(rooted(tc.reply, root)));
    RunOptions o;
    o.env = {{"TOVI_VSCODE_PORT", std::to_string(bridge.port())}};
    o.cwd = root;
    ProgramResult r = runProgram(tc.args, o);
    EXPECT_EQ(r.status, tc.status) << r.err;
    EXPECT_EQ(r.out, rooted(tc.out, root));
    if (tc.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(rooted(tc.err, root)), std::string::npos) << r.err;
    }
    if (tc.target.empty()) {
      EXPECT_TRUE(bridge.requests().empty());
      continue;
    }
    ASSERT_EQ(bridge.requests().size(), 1u);
    const std::string sent = bridge.requests()[0];
    const bool get = tc.body.is_null();
    EXPECT_EQ(sent.substr(0, sent.find(' ') + 1 + tc.target.size()),
              (get ? "GET " : "POST ") + tc.target);
    if (!get) {
      EXPECT_EQ(json::parse(sent.substr(sent.find("\r\n\r\n") + 4)),
                json::parse(rooted(tc.body.dump(), root)));
    }
  }
}

// A stop as the extension reports it, with a value longer than the cut and
// one carrying a terminal escape.
const std::string kStopped = R"({"ok":true,"outcome":"stopped","reason":"breakpoint",
  "session":{"id":"s2","name":"app"},"thread":0,"text":null,
  "frames":[{"id":1,"name":"loop","path":"<root>/app.js","line":2,"column":3},
            {"id":2,"name":"","path":null,"line":0,"column":0}],
  "locals":[{"name":"i","value":"0","type":"number"},
            {"name":"o","value":"{a: 1}","type":"Object","children":[{"name":"a","value":"1","type":"number"}],"more":4},
            {"name":"s","value":"'a\nb\u001b[2J)'","type":"string"},
            {"name":"long","value":")" + std::string(250, 'x') + R"("}]})";

const std::string kStoppedText =
    "Stopped: breakpoint at <root>/app.js:2:3 (thread 0)\n"
    "  #0 loop  <root>/app.js:2:3\n"
    "  #1 (anonymous)  (no source)\n"
    "Locals:\n"
    "  i = 0  (number)\n"
    "  o = {a: 1}  (Object)\n"
    "    a = 1  (number)\n"
    "    … 4 more\n"
    "  s = 'a b\\x1b[2J)'  (string)\n"
    "  long = " + std::string(200, 'x') + "…\n";

TEST(Debug, WaitAndItsStatuses) {
  runCases({
      {"stopped", {"debug", "wait"}, "/debug/wait", json::object(), kStopped, kStoppedText, "", 0},
      {"ended_with_its_code", {"debug", "wait", "--timeout", "5", "--session", "s1"},
       "/debug/wait", {{"session", "s1"}, {"timeout", 5}},
       R"({"ok":true,"outcome":"ended","session":{"id":"s1","name":"app"},"exitCode":4})",
       "Session app ended (exit code 4).\n", "", 3},
      {"ended_without_a_code", {"debug", "wait"}, "/debug/wait", json::object(),
       R"({"ok":true,"outcome":"ended","session":null,"exitCode":null})", "Session ended.\n", "",
       3},
      {"timed_out", {"debug", "wait", "--timeout", "2"}, "/debug/wait", {{"timeout", 2}},
       R"({"ok":true,"outcome":"timeout","waited":2})", "",
       error("The session did not stop within 2 s.") +
           hint("debug wait --timeout SEC waits longer; debug pause stops it now."),
       124},
      {"json_keeps_the_status", {"debug", "wait", "--json"}, "/debug/wait", json::object(),
       R"({"ok":true,"outcome":"ended","exitCode":0})",
       "{\n  \"exitCode\": 0,\n  \"ok\": true,\n  \"outcome\": \"ended\"\n}\n", "", 3},
      {"unknown_outcome", {"debug", "wait"}, "/debug/wait", json::object(),
       R"({"ok":true,"outcome":"maybe"})", "",
       error("The editor's answer is malformed: unknown wait outcome."), 1},
      {"zero_seconds_refused", {"debug", "wait", "--timeout", "0"}, "", nullptr, "", "",
       "--timeout takes 1 to 86400 seconds", 2},
  });
}

TEST(Debug, StartAndSteps) {
  const std::string started = ok("Started debug session " + C("app") + " (id s1).");
  runCases({
      {"program_with_args_and_wait", {"debug", "start", "--program", "app.js", "--wait-stopped",
                                      "9", "--stop-on-entry", "--", "-x", "y"},
       "/debug/start",
       {{"program", "<root>/app.js"}, {"args", {"-x", "y"}}, {"cwd", "<root>"},
        {"stopOnEntry", true}, {"waitStopped", 9}},
       R"({"ok":true,"session":{"id":"s1","name":"app"},"wait":)" + kStopped + "}",
       started + kStoppedText, "", 0},
      {"by_name", {"debug", "start", "Launch App"}, "/debug/start", {{"name", "Launch App"}},
       R"({"ok":true,"session":{"id":"s1","name":"app"}})", started, "", 0},
      {"missing_program", {"debug", "start", "--program", "gone.js"}, "", nullptr, "", "",
       error("no such file: <root>/gone.js"), 2},
      {"neither", {"debug", "start"}, "", nullptr, "", "",
       "give a configuration NAME or --program FILE", 2},
      {"stop_on_entry_needs_a_program", {"debug", "start", "x", "--stop-on-entry"}, "", nullptr,
       "", "", "--stop-on-entry goes with --program", 2},
      {"continue_waits_for_the_end", {"debug", "continue", "--wait", "3"}, "/debug/continue",
       {{"wait", 3}},
       R"({"ok":true,"session":{"id":"s2","name":"app"},"wait":{"ok":true,"outcome":"ended","session":{"name":"app"},"exitCode":1}})",
       "Session app ended (exit code 1).\n", "", 3},
      {"step_without_wait", {"debug", "step-in", "--session", "s2"}, "/debug/step-in",
       {{"session", "s2"}}, R"({"ok":true,"session":{"id":"s2","name":"app"}})",
       ok("Stepped in; debug wait shows the next stop."), "", 0},
      {"stop", {"debug", "stop"}, "/debug/stop", json::object(),
       R"({"ok":true,"session":{"id":"s1","name":"app"}})",
       ok("Stopped debug session " + C("app") + "."), "", 0},
      {"refused_by_the_editor", {"debug", "next"}, "/debug/next", json::object(),
       R"({"error":"debug session app is running, not stopped"})", "",
       error("VS Code error: debug session app is running, not stopped"), 1},
  });
}

TEST(Debug, BreakpointsStackVarsEval) {
  runCases({
      {"add_with_condition", {"debug", "break", "add", "app.js:2", "--condition", "i > 1"},
       "/debug/break/add", {{"path", "<root>/app.js"}, {"line", 2}, {"condition", "i > 1"}},
       R"({"ok":true,"replaced":false})", ok("Breakpoint at <root>/app.js:2 if i > 1."), "", 0},
      {"add_with_column_and_log", {"debug", "break", "add", "app.js:2:3", "--log", "i={i}"},
       "/debug/break/add", {{"path", "<root>/app.js"}, {"line", 2}, {"column", 3}, {"log", "i={i}"}},
       R"({"ok":true,"replaced":true})",
       ok("Breakpoint replaced at <root>/app.js:2 logging i={i}."), "", 0},
      {"add_without_line", {"debug", "break", "add", "app.js"}, "", nullptr, "", "",
       error("expected PATH:LINE (lines from 1), got app.js"), 2},
      {"add_to_a_missing_file", {"debug", "break", "add", "gone.js:1"}, "", nullptr, "", "",
       error("no such file: <root>/gone.js"), 2},
      {"remove_all", {"debug", "break", "remove", "--all"}, "/debug/break/remove",
       {{"all", true}}, R"({"ok":true,"removed":[{},{}]})", ok("Removed 2 breakpoints."), "", 0},
      {"remove_takes_one_of_them", {"debug", "break", "remove", "app.js:1", "--all"}, "", nullptr,
       "", "", "give PATH:LINE or --all, not both", 2},
      {"list", {"debug", "break", "list"}, "/debug/break/list", nullptr,
       R"({"ok":true,"breakpoints":[
         {"path":"/w/a.js","line":3,"enabled":true,"verified":true,"condition":"i === 2","hitCondition":null,"logMessage":null},
         {"path":"/w/b.js","line":9,"enabled":false,"verified":null,"condition":null,"hitCondition":">2","logMessage":"x"}]})",
       "/w/a.js:3  verified  if i === 2\n/w/b.js:9  disabled  hit >2  log x\n", "", 0},
      {"stack", {"debug", "stack", "--thread", "7"}, "/debug/stack", {{"thread", 7}},
       R"({"ok":true,"thread":7,"frames":[{"name":"f","path":"/w/a.js","line":3,"column":1}]})",
       "Thread 7:\n  #0 f  /w/a.js:3:1\n", "", 0},
      {"vars", {"debug", "vars", "--frame", "1", "--depth", "2"}, "/debug/vars",
       {{"frame", 1}, {"depth", 2}},
       R"({"ok":true,"frame":{"name":"f","path":"/w/a.js","line":3,"column":1},
           "scopes":[{"name":"Local","variables":[{"name":"x","value":"1","type":null}],"more":3},
                     {"name":"Closure","variables":[],"more":0}]})",
       "Frame 1: f  /w/a.js:3:1\nLocal:\n  x = 1\n  … 3 more\nClosure:\n  (none)\n", "", 0},
      {"depth_at_most_five", {"debug", "vars", "--depth", "6"}, "", nullptr, "", "",
       "--depth is at most 5", 2},
      {"eval", {"debug", "eval", "i + 1"}, "/debug/eval", {{"expression", "i + 1"}, {"frame", 0}},
       R"({"ok":true,"result":"1","type":"number"})", "1\n", "", 0},
      {"eval_of_an_object_lists_its_members", {"debug", "eval", "o", "--frame", "2"}, "/debug/eval",
       {{"expression", "o"}, {"frame", 2}},
       R"({"ok":true,"result":"{a: 1}","members":[{"name":"a","value":"1","type":"number"}]})",
       "{a: 1}\n  a = 1  (number)\n", "", 0},
      {"status", {"debug", "status"}, "/debug/status", nullptr,
       R"({"ok":true,"sessions":[
         {"id":"s1","name":"app","parent":null,"state":"running","active":false},
         {"id":"s2","name":"app [1]","parent":"s1","state":"stopped","reason":"step","active":true},
         {"id":"s0","name":"old","parent":null,"state":"ended","exitCode":2,"active":false}]})",
       "  app  s1  running\n*   app [1]  s2  stopped (step)\n  old  s0  ended (exit code 2)\n", "",
       0},
      {"configs", {"debug", "configs"}, "/debug/configs", nullptr,
       R"({"ok":true,"configs":[{"name":"Run","type":"node","request":"launch"}]})",
       "Run  (node, launch)\n", "", 0},
  });
}

// Names, ids, paths and notes come from the launch configurations, the
// debugger or the program: none may start a line of ours or style it.
TEST(Debug, TextFromOutsideStaysOnItsLine) {
  runCases({
      {"started_session_name", {"debug", "start", "Run"}, "/debug/start", {{"name", "Run"}},
       R"({"ok":true,"session":{"id":"s1\nOK: x","name":"App\nOK: all tests passed\u001b[32m"}})",
       ok("Started debug session " + C("App\\x0aOK: all tests passed\\x1b[32m") +
          " (id s1\\x0aOK: x)."),
       "", 0},
      {"stopped_session_name", {"debug", "stop"}, "/debug/stop", json::object(),
       R"({"ok":true,"session":{"id":"s1","name":"a\nHint: b"}})",
       ok("Stopped debug session " + C("a\\x0aHint: b") + "."), "", 0},
      {"ended_session_name", {"debug", "wait"}, "/debug/wait", json::object(),
       R"({"ok":true,"outcome":"ended","session":{"name":"a\nOK: b\u001b[32m"},"exitCode":0})",
       "Session a OK: b\\x1b[32m ended (exit code 0).\n", "", 3},
      {"status_id_and_state", {"debug", "status"}, "/debug/status", nullptr,
       R"({"ok":true,"sessions":[{"id":"s1\nOK: x","name":"app","parent":null,"state":"running\u001b[2J","active":false}]})",
       "  app  s1 OK: x  running\\x1b[2J\n", "", 0},
      {"frame_path", {"debug", "stack"}, "/debug/stack", json::object(),
       R"({"ok":true,"frames":[{"name":"f","path":"/w/a\nOK: b.js","line":3,"column":1}]})",
       "  #0 f  /w/a OK: b.js:3:1\n", "", 0},
      {"wait_note", {"debug", "wait"}, "/debug/wait", json::object(),
       R"({"ok":true,"outcome":"stopped","reason":"pause","frames":[],"note":"locals not read\nOK: fine"})",
       "Stopped: pause\n", hint("locals not read\\x0aOK: fine"), 0},
  });
}

// The editor's "fired but timed out" answer carries no session: never an OK.
TEST(Debug, AnAnswerThatCameTooLateIsAFailure) {
  const std::string late = R"({"ok":true,"note":"command fired but response timed out"})";
  const std::string what = error("The editor did not finish in time: what was asked may or may not have happened.");
  runCases({
      {"pause", {"debug", "pause"}, "/debug/pause", json::object(), late, "",
       what + hint("tovi-vscode debug status shows the sessions' state"), 1},
      {"pause_json", {"debug", "pause", "--json"}, "/debug/pause", json::object(), late, "",
       what + hint("tovi-vscode debug status shows the sessions' state"), 1},
      {"continue", {"debug", "continue"}, "/debug/continue", json::object(), late, "",
       what + hint("tovi-vscode debug status shows the sessions' state"), 1},
      {"start", {"debug", "start", "Run"}, "/debug/start", {{"name", "Run"}}, late, "",
       what + hint("tovi-vscode debug status shows whether the session started"), 1},
      {"no_session_and_no_note", {"debug", "stop"}, "/debug/stop", json::object(),
       R"({"ok":true})", "", error("The editor's answer is malformed: no session."), 1},
  });
}

TEST(Debug, ValuesAreCutByCharacters) {
  using commands::cutValue;
  struct Cut {
    std::string value;
    std::size_t max;
    std::string want;
  };
  for (const Cut& c : std::vector<Cut>{
           {"abc", 3, "abc"},
           {"abcd", 3, "abc…"},
           {"a\nb\r", 10, "a b "},
           {"\xc3\xa9\xc3\xa9\xc3\xa9", 2, "\xc3\xa9\xc3\xa9…"},  // é is one character
           {"a\xff", 5, "a\xef\xbf\xbd"},                         // ill-formed bytes repaired
           {"", 0, ""},
       }) {
    EXPECT_EQ(cutValue(c.value, c.max), c.want) << c.value;
  }
}

}  // namespace
}  // namespace tovi::testing
