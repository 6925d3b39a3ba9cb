// Black-box rows: the built program against a scripted loopback server. Each
// row gives the command line, the exact request it must send, the canned
// answer, and the exact bytes and status it must end with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_bridge.h"
#include "support/run_program.h"
#include "support/styled_lines.h"

namespace tovi {
namespace {

using testing::FakeBridge;
using testing::ProgramResult;
using testing::runProgram;
using Args = std::vector<std::string>;

std::string ok(const std::string& m) { return ::tovi::testing::okLine(m); }
std::string error(const std::string& m) { return ::tovi::testing::errorLine(m); }
std::string hint(const std::string& m) { return ::tovi::testing::hintLine(m); }
std::string C(const std::string& t) {
  return "\x1b[36m" + t + "\x1b[0m";
}
std::string Y(const std::string& t) {
  return "\x1b[33m" + t + "\x1b[0m";
}
std::string D(const std::string& t) {
  return "\x1b[2m" + t + "\x1b[0m";
}

std::string answer(const std::string& body) {
  return FakeBridge::http(200, body);
}
std::string refusal(const std::string& body) {
  return FakeBridge::http(400, body);
}

struct Row {
  std::string name;
  Args args;
  std::string method;  // empty: no request may be sent
  std::string target;
  std::string body;   // POST body
  std::string reply;  // raw answer bytes; empty: close without answering
  std::string out;
  std::string err;
  int status = 0;
  std::string stdinData = "";
};

std::string expectedRequest(const Row& row, std::uint16_t port) {
  std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (row.method == "GET") {
    return "GET " + row.target + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
  }
  return "POST " + row.target + " HTTP/1.1\r\n" + host +
         "Content-Type: application/json\r\nContent-Length: " + std::to_string(row.body.size()) +
         "\r\nConnection: close\r\n\r\n" + row.body;
}

class CommandRow : public ::testing::TestWithParam<Row> {};

TEST_P(CommandRow, SendsAndRenders) {
  const Row& row = GetParam();
  FakeBridge bridge;
  if (!row.method.empty()) {
    if (row.reply.empty()) {
      bridge.enqueueClose();
    } else {
      bridge.enqueue(row.reply);
    }
  }
  ProgramResult r =
      runProgram(row.args, {{"TOVI_VSCODE_PORT", std::to_string(bridge.port())}}, row.stdinData);
  const auto requests = bridge.requests();
  if (row.method.empty()) {
    EXPECT_TRUE(requests.empty()) << requests.front();
  } else {
    ASSERT_EQ(requests.size(), 1u) << r.err;
    EXPECT_EQ(requests[0], expectedRequest(row, bridge.port()));
  }
  EXPECT_EQ(r.out, row.out);
  EXPECT_EQ(r.err, row.err);
  EXPECT_EQ(r.status, row.status);
}

std::string rowName(const ::testing::TestParamInfo<Row>& info) {
  return info.param.name;
}

// ---- files, modes, layout, reload

INSTANTIATE_TEST_SUITE_P(
    FilesModesLayout, CommandRow,
    ::testing::Values(
        Row{"open_relative_path_sent_as_typed",
            {"open", "src/a b.c"},
            "POST",
            "/open",
            R"({"path":"src/a b.c"})",
            answer(R"({"ok":true,"path":"src/a b.c"})"),
            ok("Opened " + C("src/a b.c") + " in VS Code tab."),
            ""},
        Row{"open_shows_the_answers_path",
            {"open", "a.c"},
            "POST",
            "/open",
            R"({"path":"a.c"})",
            answer(R"({"ok":true,"path":"/w/a.c"})"),
            ok("Opened " + C("/w/a.c") + " in VS Code tab."),
            ""},
        Row{"open_marker_answer_shows_path",
            {"open", "a.c"},
            "POST",
            "/open",
            R"({"path":"a.c"})",
            "",
            ok("Opened " + C("a.c") + " in VS Code tab."),
            ""},
        Row{"open_refused",
            {"open", ""},
            "POST",
            "/open",
            R"({"path":""})",
            refusal(R"({"error":"missing \"path\" field"})"),
            "",
            error("VS Code error: missing \"path\" field"),
            1},
        Row{"reveal",
            {"reveal", "/w"},
            "POST",
            "/reveal",
            R"({"path":"/w"})",
            answer(R"({"ok":true,"path":"/other"})"),
            ok("Revealed " + C("/w") + " in VS Code Explorer sidebar."),
            ""},
        Row{"preview",
            {"preview", "R.md"},
            "POST",
            "/preview-markdown",
            R"({"path":"R.md"})",
            answer(R"({"ok":true,"path":"R.md"})"),
            ok("Opened Markdown preview for " + C("R.md") + "."),
            ""},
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
            1},
        Row{"reload_ignores_a_dropped_connection",
            {"reload"},
            "POST",
            "/command",
            R"({"command":"workbench.action.reloadWindow"})",
            "",
            ok("VS Code is reloading."),
            ""},
        Row{"reload_ignores_an_error",
            {"reload"},
            "POST",
            "/command",
            R"({"command":"workbench.action.reloadWindow"})",
            refusal(R"({"error":"x"})"),
            ok("VS Code is reloading."),
            ""}),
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

// ---- settings, theme, fonts

const std::string kSetTail = " (Global, applied live — no reload).";

INSTANTIATE_TEST_SUITE_P(
    Settings, CommandRow,
    ::testing::Values(
        Row{"config_get",
            {"config", "get", "editor.fontSize"},
            "GET",
            "/config?key=editor.fontSize",
            "",
            answer(R"({"value":14,"ok":true,"key":"editor.fontSize","default":14})"),
            "{\n  \"default\": 14,\n  \"key\": \"editor.fontSize\",\n  \"ok\": true,\n  \"value\": "
            "14\n}\n",
            ""},
        // Characters that would change the key or break the request line travel encoded.
        Row{"config_get_escapes_the_key",
            {"config", "get", "a b&c+d#e\r\nX: y"},
            "GET",
            "/config?key=a%20b%26c%2Bd%23e%0D%0AX%3A%20y",
            "",
            answer(R"({"ok":true})"),
            "{\n  \"ok\": true\n}\n",
            ""},
        Row{"config_set_number",
            {"config", "set", "editor.fontSize", "14"},
            "POST",
            "/config",
            R"({"key":"editor.fontSize","value":14})",
            answer(R"({"ok":true,"key":"editor.fontSize","applied":true,"value":14})"),
            ok("Set " + C("editor.fontSize") + " = " + Y("14") + kSetTail),
            ""},
        Row{"config_set_quoted_string",
            {"config", "set", "k", R"("14")"},
            "POST",
            "/config",
            R"({"key":"k","value":"14"})",
            answer(R"({"ok":true,"value":"14"})"),
            ok("Set " + C("k") + " = " + Y(R"("14")") + kSetTail),
            ""},
        Row{"config_set_bare_words",
            {"config", "set", "workbench.colorTheme", "Tovi Dark"},
            "POST",
            "/config",
            R"({"key":"workbench.colorTheme","value":"Tovi Dark"})",
            answer(R"({"ok":true,"value":"Tovi Dark"})"),
            ok("Set " + C("workbench.colorTheme") + " = " + Y(R"("Tovi Dark")") + kSetTail),
            ""},
        Row{"config_set_json_values",
            {"config", "set", "k", " [1, {\"b\":null}] "},
            "POST",
            "/config",
            R"({"key":"k","value":[1,{"b":null}]})",
            answer(R"({"ok":true,"value":[1,{"b":null}]})"),
            ok("Set " + C("k") + " = " + Y(R"([1,{"b":null}])") + kSetTail),
            ""},
        Row{"config_set_broken_json_is_a_string",
            {"config", "set", "k", "{bad"},
            "POST",
            "/config",
            R"({"key":"k","value":"{bad"})",
            answer(R"({"ok":true})"),
            ok("Set " + C("k") + " = " + Y("null") + kSetTail),
            ""},
        Row{"config_set_trailing_text_is_a_string",
            {"config", "set", "k", "1 2"},
            "POST",
            "/config",
            R"({"key":"k","value":"1 2"})",
            "",
            ok("Set " + C("k") + " = " + Y("null") + kSetTail),
            ""},
        Row{"config_set_refused",
            {"config", "set", "k", "null"},
            "POST",
            "/config",
            R"({"key":"k","value":null})",
            refusal(R"({"error":"missing \"value\" field"})"),
            "",
            error(R"(VS Code error: missing "value" field)"),
            1},
        Row{"theme_get",
            {"theme", "get"},
            "GET",
            "/theme",
            "",
            answer(R"({"ok":true,"theme":"Dark+","available":[]})"),
            "{\n  \"available\": [],\n  \"ok\": true,\n  \"theme\": \"Dark+\"\n}\n",
            ""},
        Row{"theme_set_known",
            {"theme", "set", "Tovi Dark"},
            "POST",
            "/theme",
            R"({"theme":"Tovi Dark"})",
            answer(R"({"ok":true,"theme":"Tovi Dark","applied":true,"known":true})"),
            ok("Theme set to " + C("Tovi Dark") + " (applied live, no reload)."),
            ""},
        Row{"theme_set_unknown",
            {"theme", "set", "Nope"},
            "POST",
            "/theme",
            R"({"theme":"Nope"})",
            answer(R"({"ok":true,"theme":"Nope","applied":true,"known":false,"note":"x"})"),
            ok("Theme set to " + C("Nope") + " (applied live) — " + Y("warning:") +
               " not found among installed themes."),
            ""},
        Row{"theme_set_known_not_boolean",
            {"theme", "set", "T"},
            "POST",
            "/theme",
            R"({"theme":"T"})",
            answer(R"({"ok":true,"known":0})"),
            ok("Theme set to " + C("T") + " (applied live, no reload)."),
            ""},
        Row{"font_get",
            {"font", "get"},
            "GET",
            "/fonts",
            "",
            answer(R"({"ok":true})"),
            "{\n  \"ok\": true\n}\n",
            ""},
        Row{"font_set_size",
            {"font", "set", "--editor-size", "13.5"},
            "POST",
            "/fonts",
            R"({"editorSize":13.5})",
            answer(
                R"({"ok":true,"applied":{"editorSize":{"key":"editor.fontSize","value":13.5}},"live":true})"),
            ok("Fonts applied live (Global settings, no reload):") +
                "{\n  \"editorSize\": {\n    \"key\": \"editor.fontSize\",\n    \"value\": "
                "13.5\n  }\n}\n",
            ""},
        Row{"font_set_all_seven",
            {"font", "set", "--editor-family", "Mono", "--prose-family", "Sans",
             "--prose-code-family", "Code", "--editor-size", "14", "--terminal-size", "1e1",
             "--prose-size", "inf", "--prose-code-size", "0.5"},
            "POST",
            "/fonts",
            R"({"editorFamily":"Mono","editorSize":14.0,"proseCodeFamily":"Code","proseCodeSize":0.5,"proseFamily":"Sans","proseSize":null,"terminalSize":10.0})",
            "",
            ok("Fonts applied live (Global settings, no reload):") + "null\n",
            ""},
        Row{"font_set_nothing",
            {"font", "set"},
            "",
            "",
            "",
            "",
            "",
            error("no font flags given — see tovi-vscode font set --help"),
            1},
        Row{"font_size_get",
            {"font-size", "get"},
            "GET",
            "/fonts",
            "",
            answer(
                R"({"ok":true,"settings":{"editorSize":{"key":"editor.fontSize","value":14},"terminalSize":{"key":"t","value":"12"},"proseSize":{"key":"chat.fontSize"},"proseCodeSize":{"key":"c","value":13.5}}})"),
            "{\n  \"editor\": 14,\n  \"prose\": null,\n  \"proseCode\": 13.5,\n  \"terminal\": "
            "\"12\"\n}\n",
            ""},
        Row{"font_size_get_without_settings",
            {"font-size", "get"},
            "GET",
            "/fonts",
            "",
            answer(R"({"ok":true})"),
            "{\n  \"editor\": null,\n  \"prose\": null,\n  \"proseCode\": null,\n  \"terminal\": "
            "null\n}\n",
            ""},
        Row{"font_size_set",
            {"font-size", "set", "--prose-code", "12", "--editor", "14"},
            "POST",
            "/fonts",
            R"({"editorSize":14.0,"proseCodeSize":12.0})",
            answer(R"({"ok":true,"applied":{},"live":true})"),
            ok("Font sizes applied live (Global settings, no reload)."),
            ""},
        Row{"font_size_set_nothing",
            {"font-size", "set"},
            "",
            "",
            "",
            "",
            "",
            error("no size flags given — see tovi-vscode font-size set --help"),
            1}),
    rowName);

// ---- extensions and assistant

INSTANTIATE_TEST_SUITE_P(
    ExtensionsAssistant, CommandRow,
    ::testing::Values(
        Row{"extensions_search",
            {"extensions", "search", "markdown"},
            "POST",
            "/extensions/search",
            R"({"query":"markdown"})",
            answer(R"({"ok":true,"query":"markdown"})"),
            ok("Opened Extensions sidebar with search " + Y("\"markdown\"") + "."),
            ""},
        Row{"extensions_install",
            {"extensions", "install", "a.b"},
            "POST",
            "/extensions/install",
            R"({"id":"a.b"})",
            answer(R"({"ok":true,"id":"a.b"})"),
            ok("Installing extension " + C("a.b") + "."),
            ""},
        Row{"extensions_list",
            {"extensions", "list"},
            "GET",
            "/extensions",
            "",
            answer(R"({"ok":true,"count":0,"extensions":[]})"),
            "{\n  \"count\": 0,\n  \"extensions\": [],\n  \"ok\": true\n}\n",
            ""},
        Row{"extensions_list_all",
            {"extensions", "list", "--all"},
            "GET",
            "/extensions?all=1",
            "",
            answer(R"({"ok":true})"),
            "{\n  \"ok\": true\n}\n",
            ""},
        Row{"extensions_status",
            {"extensions", "status", "anthropic.claude-code"},
            "GET",
            "/extensions?id=anthropic.claude-code",
            "",
            answer(R"({"ok":true,"id":"anthropic.claude-code","found":false})"),
            "{\n  \"found\": false,\n  \"id\": \"anthropic.claude-code\",\n  \"ok\": true\n}\n",
            ""},
        Row{"extensions_status_latest",
            {"extensions", "status", "a.b", "--latest"},
            "GET",
            "/extensions?id=a.b&latest=1",
            "",
            answer(R"({"ok":true})"),
            "{\n  \"ok\": true\n}\n",
            ""},
        Row{"extensions_update_one",
            {"extensions", "update", "a.b"},
            "POST",
            "/extensions/update",
            R"({"id":"a.b"})",
            answer(
                R"({"ok":true,"id":"a.b","note":"update requested — new version activates on window reload"})"),
            ok("Update requested for " + C("a.b") + ". " +
               D("update requested — new version activates on window reload")),
            ""},
        Row{"extensions_update_all",
            {"extensions", "update"},
            "POST",
            "/extensions/update",
            "{}",
            answer(
                R"({"ok":true,"all":true,"note":"update-all requested — new versions activate on window reload"})"),
            ok("Update-all requested. " +
               D("update-all requested — new versions activate on window reload")),
            ""},
        Row{"extensions_update_without_note",
            {"extensions", "update"},
            "POST",
            "/extensions/update",
            "{}",
            answer(R"({"ok":true,"note":7})"),
            ok("Update-all requested. " + D("update requested")),
            ""},
        Row{"extensions_install_refused",
            {"extensions", "install", ""},
            "POST",
            "/extensions/install",
            R"({"id":""})",
            refusal(R"({"error":"missing \"id\" field"})"),
            "",
            error(R"(VS Code error: missing "id" field)"),
            1},
        Row{"claude_new",
            {"claude", "new"},
            "POST",
            "/claude/new",
            "{}",
            answer(R"({"ok":true})"),
            ok("Opened new Claude Code conversation in VS Code."),
            ""},
        Row{"claude_context_json",
            {"claude", "context", "--json", "--session", "abc"},
            "POST",
            "/claude/context",
            R"({"sessionId":"abc"})",
            answer(R"({"sessions":[]})"),
            "{\n  \"sessions\": []\n}\n",
            ""},
        Row{"claude_context_json_all",
            {"claude", "context", "--json"},
            "POST",
            "/claude/context",
            "{}",
            answer(R"({"sessions":[]})"),
            "{\n  \"sessions\": []\n}\n",
            ""},
        Row{"claude_context_view",
            {"claude", "context", "--session", "abc"},
            "POST",
            "/claude/context/view",
            R"({"sessionId":"abc"})",
            answer(R"({"ok":true})"),
            ok("Opened Claude Context Viewer in VS Code."),
            ""}),
    rowName);

// ---- queue, container, key

INSTANTIATE_TEST_SUITE_P(
    QueueContainerKey, CommandRow,
    ::testing::Values(
        Row{"queue_push",
            {"queue", "push", "login"},
            "POST",
            "/queue/push",
            R"({"topic":"login","type":"event"})",
            answer(R"({"ok":true,"id":"q17-1","depth":1})"),
            ok("Queued event " + C("q17-1") + " on topic " + Y("login") + " (depth 1)."),
            ""},
        Row{"queue_push_all_options",
            {"queue", "push", "login", "--type", "refresh-needed", "--payload", "{}", "--ttl",
             "600"},
            "POST",
            "/queue/push",
            R"({"payload":{},"topic":"login","ttlSec":600,"type":"refresh-needed"})",
            answer(R"({"ok":true,"id":"q1-2","depth":2})"),
            ok("Queued event " + C("q1-2") + " on topic " + Y("login") + " (depth 2)."),
            ""},
        Row{"queue_push_text_payload",
            {"queue", "push", "t", "--payload", "hello"},
            "POST",
            "/queue/push",
            R"({"payload":"hello","topic":"t","type":"event"})",
            "",
            ok("Queued event " + C("?") + " on topic " + Y("t") + " (depth null)."),
            ""},
        Row{"queue_push_number_payload",
            {"queue", "push", "t", "--payload", "3"},
            "POST",
            "/queue/push",
            R"({"payload":3,"topic":"t","type":"event"})",
            answer(R"({"ok":true,"id":5,"depth":"x"})"),
            ok("Queued event " + C("?") + " on topic " + Y("t") + " (depth \"x\")."),
            ""},
        Row{"queue_pull_defaults",
            {"queue", "pull"},
            "POST",
            "/queue/pull",
            R"({"max":50,"peek":false})",
            answer(R"({"ok":true,"items":[],"count":0,"remaining":0,"peeked":false})"),
            "{\n  \"count\": 0,\n  \"items\": [],\n  \"ok\": true,\n  \"peeked\": false,\n  "
            "\"remaining\": 0\n}\n",
            ""},
        Row{"queue_pull_options",
            {"queue", "pull", "--peek", "--topic", "login", "--max", "5"},
            "POST",
            "/queue/pull",
            R"({"max":5,"peek":true,"topic":"login"})",
            answer(R"({"ok":true})"),
            "{\n  \"ok\": true\n}\n",
            ""},
        Row{"queue_status",
            {"queue", "status"},
            "GET",
            "/queue/status",
            "",
            answer(R"({"ok":true,"depth":0,"topics":{},"oldestTs":null,"newestTs":null})"),
            "{\n  \"depth\": 0,\n  \"newestTs\": null,\n  \"ok\": true,\n  \"oldestTs\": null,\n  "
            "\"topics\": {}\n}\n",
            ""},
        Row{"queue_clear",
            {"queue", "clear"},
            "POST",
            "/queue/clear",
            "{}",
            answer(R"({"ok":true,"cleared":3,"remaining":0})"),
            ok("Cleared 3 event(s), 0 remaining."),
            ""},
        Row{"queue_clear_topic_marker",
            {"queue", "clear", "--topic", "x"},
            "POST",
            "/queue/clear",
            R"({"topic":"x"})",
            "",
            ok("Cleared null event(s), null remaining."),
            ""},
        Row{"container",
            {"container"},
            "GET",
            "/container",
            "",
            answer(R"({"ok":true,"kind":"qd","local":true})"),
            "{\n  \"kind\": \"qd\",\n  \"local\": true,\n  \"ok\": true\n}\n",
            ""},
        Row{"apikey_status",
            {"apikey", "status"},
            "GET",
            "/apikey",
            "",
            answer(R"({"ok":true,"exists":true,"size":41})"),
            "{\n  \"exists\": true,\n  \"ok\": true,\n  \"size\": 41\n}\n",
            ""},
        Row{"apikey_status_missing_file",
            {"apikey", "status"},
            "GET",
            "/apikey",
            "",
            refusal(
                R"({"ok":true,"path":"/var/run/tovi/api-key","exists":false,"readable":false,"error":"ENOENT"})"),
            "",
            error("VS Code error: ENOENT"),
            1},
        Row{"apikey_set_stdin_trimmed",
            {"apikey", "set", "--stdin", "ignored"},
            "POST",
            "/apikey",
            R"({"value":"k3y"})",
            answer(
                R"({"ok":true,"path":"/var/run/tovi/api-key","applied":true,"size":4,"sha256_8":"0a1b2c3d"})"),
            ok("API key written to " + C("/var/run/tovi/api-key") + " (sha256 0a1b2c3d)."),
            "",
            0,
            "  k3y \n"},
        Row{"apikey_set_value_untrimmed",
            {"apikey", "set", " k "},
            "POST",
            "/apikey",
            R"({"value":" k "})",
            "",
            ok("API key written to " + C("/var/run/tovi/api-key") + " (sha256 ?)."),
            ""},
        Row{"apikey_set_nothing",
            {"apikey", "set"},
            "",
            "",
            "",
            "",
            "",
            error("no key given — pass a value or use --stdin"),
            1},
        Row{"apikey_set_blank_stdin",
            {"apikey", "set", "--stdin"},
            "",
            "",
            "",
            "",
            "",
            error("no key given — pass a value or use --stdin"),
            1,
            " \t\n"},
        Row{"apikey_set_stdin_not_utf8",
            {"apikey", "set", "--stdin"},
            "",
            "",
            "",
            "",
            "",
            error("no key given — pass a value or use --stdin"),
            1,
            "k\xff"},
        Row{"apikey_set_write_failed",
            {"apikey", "set", "k"},
            "POST",
            "/apikey",
            R"({"value":"k"})",
            refusal(R"({"error":"sudo write failed: denied"})"),
            "",
            error("VS Code error: sudo write failed: denied"),
            1}),
    rowName);

// ---- command, notify, exec --json, health

const std::string kExecAnswer =
    R"({"ok":true,"exitCode":0,"timedOut":false,"stdout":"a\n","stderr":""})";

INSTANTIATE_TEST_SUITE_P(
    CommandNotifyExecHealth, CommandRow,
    ::testing::Values(
        Row{"command_plain",
            {"command", "x.y"},
            "POST",
            "/command",
            R"({"command":"x.y"})",
            answer(R"({"ok":true,"command":"x.y"})"),
            ok("Executed VS Code command: " + C("x.y")),
            ""},
        Row{"command_object_args",
            {"command", "x.y", "--args", R"({"a":1})"},
            "POST",
            "/command",
            R"({"args":{"a":1},"command":"x.y"})",
            answer(R"({"ok":true})"),
            ok("Executed VS Code command: " + C("x.y")),
            ""},
        Row{"command_array_args",
            {"command", "x.y", "--args", R"([1,"two"])"},
            "POST",
            "/command",
            R"({"args":[1,"two"],"command":"x.y"})",
            answer(R"({"ok":true})"),
            ok("Executed VS Code command: " + C("x.y")),
            ""},
        Row{"command_broken_args_left_out",
            {"command", "x.y", "--args", "[1,"},
            "POST",
            "/command",
            R"({"command":"x.y"})",
            answer(R"({"ok":true})"),
            ok("Executed VS Code command: " + C("x.y")),
            ""},
        Row{"command_unknown_id",
            {"command", "no.such"},
            "POST",
            "/command",
            R"({"command":"no.such"})",
            FakeBridge::http(500, R"({"error":"command 'no.such' not found"})"),
            "",
            error("VS Code error: command 'no.such' not found"),
            1},
        Row{"command_reload_failed_request",
            {"command", "workbench.action.reloadWindow"},
            "POST",
            "/command",
            R"({"command":"workbench.action.reloadWindow"})",
            FakeBridge::http(500, R"({"error":"Canceled"})"),
            ok("VS Code is reloading."),
            ""},
        Row{"command_reload_answered",
            {"command", "workbench.action.reloadWindow"},
            "POST",
            "/command",
            R"({"command":"workbench.action.reloadWindow"})",
            answer(R"({"ok":true})"),
            ok("Executed VS Code command: " + C("workbench.action.reloadWindow")),
            ""},
        Row{"notify",
            {"notify", "hi there"},
            "POST",
            "/notify",
            R"({"level":"info","message":"hi there"})",
            answer(R"({"ok":true})"),
            ok("Showed " + Y("info") + " notification in VS Code."),
            ""},
        Row{"notify_other_level",
            {"notify", "hi", "--level", "loud"},
            "POST",
            "/notify",
            R"({"level":"loud","message":"hi"})",
            answer(R"({"ok":true})"),
            ok("Showed " + Y("loud") + " notification in VS Code."),
            ""},
        Row{"exec_json",
            {"exec", "ls", "--json"},
            "POST",
            "/exec",
            R"({"command":"ls","timeoutSec":120})",
            answer(kExecAnswer),
            "{\n  \"exitCode\": 0,\n  \"ok\": true,\n  \"stderr\": \"\",\n  \"stdout\": "
            "\"a\\n\",\n  "
            "\"timedOut\": false\n}\n",
            ""},
        Row{"exec_json_passes_the_exit_code",
            {"exec", "exit 3", "--json", "--cwd", "/tmp", "--timeout", "7"},
            "POST",
            "/exec",
            R"({"command":"exit 3","cwd":"/tmp","timeoutSec":7})",
            answer(R"({"ok":false,"exitCode":3})"),
            "{\n  \"exitCode\": 3,\n  \"ok\": false\n}\n",
            "",
            3},
        Row{"exec_json_timed_out_is_124",
            {"exec", "sleep 5", "--json", "--timeout", "1"},
            "POST",
            "/exec",
            R"({"command":"sleep 5","timeoutSec":1})",
            answer(R"({"ok":false,"exitCode":null,"timedOut":true})"),
            "{\n  \"exitCode\": null,\n  \"ok\": false,\n  \"timedOut\": true\n}\n",
            "",
            124},
        Row{"exec_json_killed_by_named_signal",
            {"exec", "x", "--json"},
            "POST",
            "/exec",
            R"({"command":"x","timeoutSec":120})",
            answer(R"({"ok":false,"exitCode":null,"timedOut":false,"signal":"SIGKILL"})"),
            "{\n  \"exitCode\": null,\n  \"ok\": false,\n  \"signal\": \"SIGKILL\",\n  "
            "\"timedOut\": false\n}\n",
            "",
            137},
        Row{"exec_json_null_exit_without_signal_is_1",
            {"exec", "x", "--json"},
            "POST",
            "/exec",
            R"({"command":"x","timeoutSec":120})",
            answer(R"({"ok":false,"exitCode":null,"timedOut":false})"),
            "{\n  \"exitCode\": null,\n  \"ok\": false,\n  \"timedOut\": false\n}\n",
            "",
            1},
        Row{"exec_json_marker_is_0",
            {"exec", "x", "--json"},
            "POST",
            "/exec",
            R"({"command":"x","timeoutSec":120})",
            "",
            "{\n  \"ok\": true,\n  \"timeout\": true\n}\n",
            "",
            0},
        Row{"exec_json_blank_command_refused",
            {"exec", " ", "--json"},
            "POST",
            "/exec",
            R"({"command":" ","timeoutSec":120})",
            refusal(R"({"ok":false,"error":"missing 'command'"})"),
            "",
            error("VS Code error: missing 'command'"),
            1},
        Row{"health_with_verbs",
            {"health"},
            "GET",
            "/health",
            "",
            answer(
                R"({"ok":true,"extension":"tovi-vscode","version":"1.1.11","port":8825,"verbs":["open","reveal",3,"exec"]})"),
            ok("Tovi VS Code extension v" + C("1.1.11") + " running on port " + C("8825") +
               " (4 verbs).") +
                D("open, reveal, exec") + "\n",
            ""},
        Row{"health_empty_verb_name_still_joined",
            {"health"},
            "GET",
            "/health",
            "",
            answer(R"({"ok":true,"version":"1.1.11","port":8825,"verbs":["",3,"open"]})"),
            ok("Tovi VS Code extension v" + C("1.1.11") + " running on port " + C("8825") +
               " (3 verbs).") +
                D(", open") + "\n",
            ""},
        Row{"health_without_verbs",
            {"health"},
            "GET",
            "/health",
            "",
            answer(R"({"ok":true,"version":"1.0.0","port":8821,"verbs":[]})"),
            ok("Tovi VS Code extension v" + C("1.0.0") + " running on port " + C("8821") + "."),
            hint("Extension predates verb reporting — reload VS Code to activate the newly "
                 "installed version.")}),
    rowName);

// Every verb of the answer is listed in its order, and the count is the
// answer's own, however many routes the extension has.
TEST(Health, ListsEveryVerbSent) {
  const nlohmann::json verbs = nlohmann::json::parse(
      R"(["open","reveal","preview-markdown","command","notify","mode.claudecode","mode.claudetty","mode.tty","mode.reset","claude.new","claude.context","paste-screenshot","exec","exec.stream","config.get","config.set","theme.get","theme.set","fonts.get","fonts.set","queue.push","queue.pull","queue.status","queue.clear","container.info","apikey.status","apikey.set","extensions.list","extensions.search","extensions.install","extensions.update"])");
  FakeBridge bridge;
  bridge.enqueue(
      answer(R"({"ok":true,"version":"1.1.11","port":8821,"verbs":)" + verbs.dump() + "}"));
  auto r = runProgram({"health"}, {{"TOVI_VSCODE_PORT", std::to_string(bridge.port())}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::string list;
  for (std::size_t i = 0; i < verbs.size(); ++i) {
    list += (i ? ", " : "") + verbs[i].get<std::string>();
  }
  EXPECT_EQ(r.out, ok("Tovi VS Code extension v" + C("1.1.11") + " running on port " + C("8821") +
                      " (" + std::to_string(verbs.size()) + " verbs).") +
                       D(list) + "\n");
}

TEST(Health, MarkerAnswerShowsTheDiscoveredPort) {
  FakeBridge bridge;
  bridge.enqueueClose();
  const std::string port = std::to_string(bridge.port());
  auto r = runProgram({"health"}, {{"TOVI_VSCODE_PORT", port}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, ok("Tovi VS Code extension v" + C("?") + " running on port " + C(port) + "."));
  EXPECT_EQ(r.err, hint("Extension predates verb reporting — reload VS Code to activate the "
                        "newly installed version."));
}

// ---- failure paths shared by every command

// Port 1 is privileged and never served here: connecting is refused.
const std::map<std::string, std::string> kNobodyListens = {{"TOVI_VSCODE_PORT", "1"}};

TEST(Failures, UnreachableExtensionEndsWithStatus1AndTheHint) {
  const std::string message =
      "Cannot connect to tovi-vscode extension on port 1.\nHint: The extension may not be "
      "installed or VS Code needs a window reload.\nInstall with: tovi-vscode install";
  for (const Args& args :
       {Args{"health"}, Args{"open", "x"}, Args{"exec", "ls", "--json"}, Args{"queue", "status"}}) {
    auto r = runProgram(args, kNobodyListens);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, error(message) + hint("The extension may not be installed or VS Code needs "
                                           "a window reload."));
  }
}

TEST(Failures, ReloadSucceedsWithNoExtension) {
  for (const Args& args : {Args{"reload"}, Args{"command", "workbench.action.reloadWindow"}}) {
    auto r = runProgram(args, kNobodyListens);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, ok("VS Code is reloading."));
    EXPECT_EQ(r.err, "");
  }
}

TEST(Failures, HintLinesAreTakenFromTheMessage) {
  FakeBridge bridge;
  // Only lines that begin exactly with "Hint:" give hint lines.
  bridge.enqueue(refusal(
      R"({"error":"bad\nHint:  one  \n  Hint: indented\nhint: lower\nHint:\r\nHint:two"})"));
  auto r = runProgram({"container"}, {{"TOVI_VSCODE_PORT", std::to_string(bridge.port())}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(
      r.err,
      error("VS Code error: bad\nHint:  one  \n  Hint: indented\nhint: lower\nHint:\r\nHint:two") +
          hint("one") + hint("") + hint("two"));
}

TEST(Failures, AnswerThatIsNotJsonEndsWithStatus1) {
  FakeBridge bridge;
  bridge.enqueue(FakeBridge::http(500, "oops {not json}", "text/plain"));
  auto r = runProgram({"theme", "get"}, {{"TOVI_VSCODE_PORT", std::to_string(bridge.port())}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind(error("Invalid JSON: ").substr(0, 20), 0), 0u) << r.err;
  EXPECT_NE(r.err.find("\nBody: {not json}\n"), std::string::npos) << r.err;
}

TEST(Failures, NonObjectAnswersNeverCrashAHandler) {
  // Answers that are arrays, strings or numbers still render.
  struct Case {
    Args args;
    std::string body;
    std::string out;
  };
  const Case cases[] = {
      {{"open", "p"}, "[1]", ok("Opened " + C("p") + " in VS Code tab.")},
      {{"config", "set", "k", "1"}, "\"text\"", ok("Set " + C("k") + " = " + Y("null") + kSetTail)},
      {{"font-size", "get"},
       "[]",
       "{\n  \"editor\": null,\n  \"prose\": null,\n  \"proseCode\": null,\n  \"terminal\": "
       "null\n}\n"},
      {{"font", "set", "--editor-size", "1"},
       "5",
       ok("Fonts applied live (Global settings, no reload):") + "null\n"},
      {{"exec", "x", "--json"}, "[1]", "[\n  1\n]\n"},
      {{"health"}, "[\"a\"]", ""},
  };
  for (const auto& c : cases) {
    FakeBridge bridge;
    bridge.enqueue(answer(c.body));
    auto r = runProgram(c.args, {{"TOVI_VSCODE_PORT", std::to_string(bridge.port())}});
    EXPECT_EQ(r.status, 0) << c.args[0] << r.err;
    if (c.args[0] != "health") {
      EXPECT_EQ(r.out, c.out) << c.args[0];
    }
  }
}

// ---- entry and exit statuses

TEST(Entry, UsageErrorsSendNothing) {
  FakeBridge bridge;
  const std::map<std::string, std::string> env = {
      {"TOVI_VSCODE_PORT", std::to_string(bridge.port())}};
  for (const Args& args :
       {Args{}, Args{"queue"}, Args{"nope"}, Args{"open"}, Args{"open", "a", "--bogus"},
        Args{"queue", "pull", "--max", "-1"}, Args{"open", "\xff"}}) {
    auto r = runProgram(args, env);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(r.err.empty());
  }
  EXPECT_TRUE(bridge.requests().empty());
}

TEST(Entry, HelpAndVersionOnStdoutWithStatus0) {
  auto version = runProgram({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tovi-vscode 1.1.11\n");
  auto help = runProgram({"help", "exec"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--timeout"), std::string::npos);
  EXPECT_EQ(help.err, "");
}

TEST(Entry, ClosedStdoutEndsQuietlyWith141) {
  FakeBridge bridge;
  // More than a pipe holds, so the write meets the closed reader.
  bridge.enqueue(answer(R"({"ok":true,"big":")" + std::string(200000, 'x') + R"("})"));
  testing::RunOptions options;
  options.env = {{"TOVI_VSCODE_PORT", std::to_string(bridge.port())}};
  options.stdoutReadLimit = 0;
  auto r = runProgram({"container"}, options);
  EXPECT_EQ(r.status, 141);
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace tovi

namespace tovi {
namespace {

TEST(Failures, DeeplyNestedTextAndAnswersNeverCrash) {
  const std::string deep = std::string(60000, '[') + std::string(60000, ']');
  {
    // Too deep to be written back as JSON: sent as the text typed.
    FakeBridge bridge;
    bridge.enqueue(answer(R"({"ok":true,"value":"x"})"));
    auto r = runProgram({"config", "set", "k", deep},
                        {{"TOVI_VSCODE_PORT", std::to_string(bridge.port())}});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(bridge.requests().size(), 1u);
    const std::string sent = bridge.requests()[0];
    EXPECT_EQ(sent.substr(sent.size() - 4), "]]\"}");
  }
  {
    FakeBridge bridge;
    bridge.enqueue(answer(deep));
    auto r = runProgram({"container"}, {{"TOVI_VSCODE_PORT", std::to_string(bridge.port())}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("cannot be printed"), std::string::npos) << r.err.substr(0, 200);
  }
  // Members that handlers copy or write back as compact JSON.
  const std::string deeper = std::string(200000, '[') + std::string(200000, ']');
  const std::string nestedMembers = R"({"ok":true,"value":)" + deeper + R"(,"depth":)" + deeper +
                                    R"(,"cleared":)" + deeper + R"(,"applied":)" + deeper +
                                    R"(,"settings":{"editorSize":{"value":)" + deeper + "}}}";
  for (const Args& args : std::vector<Args>{{"config", "set", "k", "v"},
                                            {"queue", "push", "t"},
                                            {"queue", "clear"},
                                            {"font", "set", "--editor-size", "3"},
                                            {"font-size", "get"}}) {
    FakeBridge bridge;
    bridge.enqueue(answer(nestedMembers));
    auto r = runProgram(args, {{"TOVI_VSCODE_PORT", std::to_string(bridge.port())}});
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_NE(r.err.find("cannot be printed"), std::string::npos) << r.err.substr(0, 200);
  }
}

}  // namespace
}  // namespace tovi

namespace tovi {
namespace {

// The extension runs a time-out of 0 with its 120-second default, so the
// client must wait for that, not for 0 + 10 seconds.
TEST(ExecJson, TimeoutZeroWaitsForTheExtensionsDefault) {
  FakeBridge bridge;
  bridge.enqueueDelayed(answer(R"({"ok":true,"exitCode":0,"timedOut":false})"),
                        std::chrono::milliseconds(10500));
  auto r = runProgram({"exec", "sleep 10", "--json", "--timeout", "0"},
                      {{"TOVI_VSCODE_PORT", std::to_string(bridge.port())}});
  ASSERT_EQ(bridge.requests().size(), 1u);
  EXPECT_NE(bridge.requests()[0].find(R"({"command":"sleep 10","timeoutSec":0})"),
            std::string::npos);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\n  \"exitCode\": 0,\n  \"ok\": true,\n  \"timedOut\": false\n}\n");
}

}  // namespace
}  // namespace tovi
