// The built program against a scripted server: discovery, the transport's
// failure rows and the exec stream, seen as a user sees them.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/fake_bridge.h"
#include "support/registry.h"
#include "support/run_program.h"

namespace tovi::testing {
namespace {

using Ms = std::chrono::milliseconds;

// Codes 31 and 1 make the word red and bold, and 0 ends the style. Expected text is built from
// these prefixes, so a change of styling fails the tests just as a change of wording does.
const std::string kError = "\x1b[31m\x1b[1mERROR:\x1b[0m ";
const std::string kHint = "\x1b[2mHint:\x1b[0m ";
const std::string kSilenceHint =
    "The extension may be reloading or stuck; reload the VS Code window and try again.";

class Program : public ::testing::Test {
 protected:
  // Points the program at the fake unless the test has set the variable itself. The options come
  // by value, so adding the port leaves the caller's copy alone. Tests of discovery through HOME
  // call runProgram directly, because the variable added here would take part in choosing the
  // port.
  ProgramResult run(const std::vector<std::string>& args, RunOptions o = {}) {
    if (!o.env.contains("TOVI_VSCODE_PORT"))
      o.env["TOVI_VSCODE_PORT"] = std::to_string(fake_.port());
    return runProgram(args, o);
  }
  std::string port() const { return std::to_string(fake_.port()); }
  // The request's head up to and with its secret.
  std::string head(const std::string& line) const {
    return line + " HTTP/1.1\r\nHost: 127.0.0.1:" + port() + "\r\nX-Tovi-Secret: " +
           std::string(kTestSecret) + "\r\n";
  }
  FakeBridge fake_;
};

TEST_F(Program, PortFileIsReadWhenTheVariableIsUnusable) {
  TempDir home;
  // The stored number is the fake's port plus 65536, which equals the real port again once reduced
  // to 16 bits: 40000 is written as 105536, and 105536 - 65536 = 40000.
  home.write(".local/share/tovi-vscode/port.json",
             R"({"port":)" + std::to_string(fake_.port() + 65536) + R"(,"pid":2147483646,"secret":")" +
                 std::string(kTestSecret) + "\"}");
  // Among the unusable values are digits with text after them, a negative number, one above 65535
  // and a byte that is not UTF-8. None may be used in part, such as 9000 out of 9000x.
  for (const char* bad : {"9000x", "-1", "70000", "", "\xff"}) {
    fake_.enqueue(FakeBridge::http(200, R"({"error":"reached"})"));
    RunOptions o;
    o.env = {{"HOME", home.path().string()}, {"TOVI_VSCODE_PORT", bad}};
    auto r = runProgram({"health"}, o);
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_EQ(r.err, kError + "VS Code error: reached\n") << bad;
  }
  EXPECT_EQ(fake_.lastRequest(), head("GET /health") + "Connection: close\r\n\r\n");
}

TEST_F(Program, TransportFailureRows) {
  struct Row {
    const char* name;
    FakeBridge::Script script;
    int status;
    std::string err;
  };
  // Error text in the body is reported whatever the status. In the HTML body the JSON text starts
  // at the first { and, as no } follows it, runs to the end, so the parser stops at the < in
  // column 2. The cut answer has 17 bytes: 15 for the status line and 2 for its line end. Silent
  // and cut answers carry the hint, while those that came whole do not.
  const std::vector<Row> rows = {
      {"404",
       {{{Ms{0},
          FakeBridge::http(404, R"({"error":"not found","method":"POST","url":"/notify"})")}}},
       1,
       kError + "VS Code error: not found\n"},
      {"200 with ok and error",
       {{{Ms{0}, FakeBridge::http(200, R"({"ok":true,"error":"nope"})")}}},
       1,
       kError + "VS Code error: nope\n"},
      {"500 not JSON",
       {{{Ms{0}, FakeBridge::http(500, "<html>}{</html>", "text/html")}}},
       1,
       kError + "Invalid JSON: syntax error while parsing object key - invalid literal; last read: "
                "'{<'; expected string literal at line 1 column 2\nBody: {</html>\n"},
      {"closed without answer",
       {{{Ms{0}, ""}}},
       1,
       kError + "No answer from the tovi-vscode extension on port " + port() +
           ": it closed the connection without answering.\n" + kHint + kSilenceHint + "\n"},
      {"headers cut short",
       {{{Ms{0}, "HTTP/1.1 200 OK\r\n"}}},
       1,
       kError + "The answer from the tovi-vscode extension on port " + port() +
           " was cut short: the connection closed after 17 bytes.\n" + kHint + kSilenceHint + "\n"},
      {"404 without error text",
       {{{Ms{0}, FakeBridge::http(404, "{}")}}},
       1,
       kError + "The tovi-vscode extension on port " + port() +
           " answered with status 404 and no error message: {}\n"},
  };
  for (const auto& row : rows) {
    fake_.enqueueScript(row.script);
    auto r = run({"notify", "hi"});
    EXPECT_EQ(r.status, row.status) << row.name;
    EXPECT_EQ(r.err, row.err) << row.name;
  }
  EXPECT_EQ(fake_.lastRequest(),
            head("POST /notify") +
                "Content-Type: application/json\r\nContent-Length: 31\r\nConnection: "
                "close\r\n\r\n{\"level\":\"info\",\"message\":\"hi\"}");
}

TEST_F(Program, NothingListening) {
  const std::string dead = std::to_string(deadPort());
  RunOptions o;
  o.env = {{"TOVI_VSCODE_PORT", dead}};
  auto r = run({"health"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Where the port came from, and the advice for that source, each hint once.
  const std::string source = "\nThe port comes from TOVI_VSCODE_PORT=" + dead + ".\n" + kHint +
                             "The window on that port may have ended; unset TOVI_VSCODE_PORT to "
                             "reach the window you looked at last (tovi-vscode windows lists the "
                             "open windows).\n";
  EXPECT_EQ(r.err, kError + "Cannot connect to tovi-vscode extension on port " + dead + "." + source);
  r = run({"exec", "ls"}, o);
  EXPECT_EQ(r.status, 1);
  const std::string url = "http://127.0.0.1:" + dead + "/exec/stream: ";
  // After the URL come the transport's own words for the failure, which are not pinned, so start
  // and end are compared apart. The buffered request above has no such part and is compared whole.
  EXPECT_TRUE(r.err.starts_with(kError + "Cannot reach tovi-vscode extension on port " + dead +
                                ": " + url))
      << r.err;
  EXPECT_TRUE(r.err.ends_with(source)) << r.err;
}

// Nothing registered: no port is guessed, no byte sent anywhere.
TEST_F(Program, NothingRegistered) {
  TempDir home;
  const std::string hintText =
      "Open VS Code (or code-server) with the tovi-vscode extension installed; to install it, run "
      "tovi-vscode install in a terminal of the editor, then reload the window.";
  RunOptions o;
  o.env = {{"HOME", home.path().string()}};
  // The first element is spelled as a vector so that the list's type can be deduced; the bare
  // braces after it then convert to the same type. run() is avoided because it would add a port
  // variable.
  for (const auto& args : {std::vector<std::string>{"health"}, {"exec", "ls"}, {"windows", "--ids"}}) {
    auto r = runProgram(args, o);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kError + "No VS Code window is registered for this user (looked in " +
                         home.path().string() + "/.local/share/tovi-vscode).\n" + kHint + hintText + "\n");
  }
  // Now the variable names a port that does answer, but no entry is registered for it, so the key
  // must not be sent there. With HOME gone, the directory that follows the opening words is left
  // out of the comparison.
  o.env["TOVI_VSCODE_PORT"] = port();
  o.registerNothing = true;
  o.env.erase("HOME");
  auto r = run({"apikey", "set", "k3y"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with(kError + "No VS Code window on port " + port() +
                                " is registered for this user (looked in "))
      << r.err;
  // The fake also records a connection that sent nothing, as an empty request, so an empty list
  // rules out even a probe.
  EXPECT_TRUE(fake_.requests().empty());
}

// The window refused the secret (its entry is stale, or another of our own
// programs took the port): a failure with its words and the hint, for the
// buffered and the streamed requests alike, and never "VS Code is reloading".
TEST_F(Program, RefusedSecretIsAFailureWithTheStaleEntryHint) {
  TempDir home;
  writeEntry(home.path(), {.port = fake_.port(), .secret = std::string(64, '0')});
  const std::string hintText =
      "The window's registry entry may be stale (its editor restarted, or another program took "
      "its port); run tovi-vscode windows to list the open windows.";
  const std::string refused =
      kError + "VS Code error: wrong secret: the X-Tovi-Secret header does not match this "
               "window's secret\n" + kHint + hintText + "\n";
  RunOptions o;
  o.env = {{"HOME", home.path().string()}};
  for (const auto& args : {std::vector<std::string>{"notify", "hi"}, {"reload"}, {"exec", "id"},
                           {"exec", "id", "--json"}}) {
    // The fake turns the secret down by itself, and the expected words come from that refusal.
    // Were the secret let through, this success would be served instead and the comparison would
    // fail.
    fake_.enqueue(FakeBridge::http(200, R"({"ok":true})"));
    auto r = runProgram(args, o);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(r.err, refused) << args[0];
  }
  // Each command also probed the window for life first (an empty request).
  std::size_t sent = 0;
  for (const auto& request : fake_.requests()) {
    if (request.empty()) continue;
    ++sent;
    EXPECT_NE(request.find("\r\nX-Tovi-Secret: " + std::string(64, '0') + "\r\n"), std::string::npos);
  }
  // Four commands, four requests with content: a refusal is not followed by a second try.
  EXPECT_EQ(sent, 4u);
}

// Builds a whole streamed answer: the events travel together in one chunk, and the final call
// writes the chunk that ends the body. The row with a cut stream leaves that ending out.
std::string stream(const std::vector<std::pair<std::string, std::string>>& events) {
  std::string body;
  for (const auto& [name, data] : events) body += FakeBridge::sseEvent(name, data);
  return FakeBridge::sseHead() + FakeBridge::chunk(body) + FakeBridge::chunk("");
}

const std::string kStart = R"({"command":"x","cwd":null,"timeoutSec":300})";

TEST_F(Program, ExecStreamRequest) {
  fake_.enqueue(stream({{"start", kStart}, {"exit", R"({"exitCode":0,"timedOut":false})"}}));
  fake_.enqueue(stream({{"exit", R"({"exitCode":0,"timedOut":false})"}}));
  EXPECT_EQ(run({"exec", "echo \xc3\xa9"}).status, 0);
  EXPECT_EQ(run({"exec", "ls", "--cwd", "/tmp", "--timeout", "7"}).status, 0);
  auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 2u);
  auto expected = [&](const std::string& body) {
    return head("POST /exec/stream") + "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  };
  EXPECT_EQ(requests[0], expected("{\"command\":\"echo \xc3\xa9\",\"timeoutSec\":300}"));
  EXPECT_EQ(requests[1], expected(R"({"command":"ls","cwd":"/tmp","timeoutSec":7})"));
}

TEST_F(Program, ExecStreamOutcomes) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string answer;
    std::string out, err;
    int status;
  };
  // A time-out gives 124, and a signal gives 128 plus its number, so SIGKILL, which is 9, gives
  // 137. An exit code of 256 does not fit the 8 bits of a process status and would read as 0,
  // success, if passed on, hence 1. Command output passes through byte for byte, escapes included,
  // whereas escapes in the program's own error line are printed as visible text. The row with
  // --timeout 0 has no start event, so its 300 is not taken from the stream.
  const std::vector<Row> rows = {
      {"exit 3 with no output",
       {"exec", "exit 3"},
       stream({{"start", kStart}, {"exit", R"({"exitCode":3,"timedOut":false})"}}),
       "",
       "",
       3},
      {"output to both streams, no newline added",
       {"exec", "x"},
       stream({{"stdout", R"({"data":"abc"})"},
               {"stderr", R"({"data":"warn\n"})"},
               {"stdout", R"({"data":"def"})"},
               {"exit", R"({"exitCode":0,"timedOut":false})"}}),
       "abcdef",
       "warn\n",
       0},
      {"time-out names the seconds sent",
       {"exec", "sleep 10", "--timeout", "5000"},
       stream({{"exit", R"({"exitCode":null,"timedOut":true})"}}),
       "",
       kError + "Command timed out after 5000s.\n",
       124},
      {"time-out of 0 names the default that ran out",
       {"exec", "sleep 999", "--timeout", "0"},
       stream({{"exit", R"({"exitCode":null,"timedOut":true})"}}),
       "",
       kError + "Command timed out after 300s.\n",
       124},
      {"failed start",
       {"exec", "x"},
       stream({{"exit", R"({"exitCode":null,"timedOut":false,"error":"spawn /bin/bash ENOENT"})"}}),
       "",
       kError + "spawn /bin/bash ENOENT\n",
       1},
      {"killed by a signal",
       {"exec", "x"},
       stream({{"exit", R"({"exitCode":null,"timedOut":false,"signal":"SIGKILL"})"}}),
       "",
       "",
       137},
      {"exit code out of range",
       {"exec", "x"},
       stream({{"exit", R"({"exitCode":256,"timedOut":false})"}}),
       "",
       "",
       1},
      {"error line shown, not obeyed",
       {"exec", "x"},
       stream({{"stdout", R"({"data":"\u001b[1mraw\u001b[0m"})"},
               {"exit", R"({"exitCode":null,"error":"spawn \u001b]0;t\u0007"})"}}),
       "\x1b[1mraw\x1b[0m",
       kError + "spawn \\x1b]0;t\\x07\n",
       1},
      {"ended without a code",
       {"exec", "x"},
       stream({{"exit", R"({"exitCode":null,"timedOut":false})"}}),
       "",
       "",
       1},
      {"stream cut before exit",
       {"exec", "x"},
       FakeBridge::sseHead() +
           FakeBridge::chunk(FakeBridge::sseEvent("stdout", R"({"data":"so far"})")),
       "so far",
       kError + "The command's end was not seen: the stream from the extension ended before its "
                "exit event (editor reloaded or connection lost).\n",
       1},
      {"status 400",
       {"exec", " "},
       FakeBridge::http(400, R"({"error":"missing 'command'"})"),
       "",
       kError + "Cannot reach tovi-vscode extension on port " + port() +
           ": http://127.0.0.1:" + port() +
           "/exec/stream: status code 400\n",
       1},
      {"not HTTP", {"exec", "x"}, "garbage\n", "", "", 1},
  };
  for (const auto& row : rows) {
    fake_.enqueue(row.answer);
    auto r = run(row.args);
    EXPECT_EQ(r.status, row.status) << row.name;
    EXPECT_EQ(r.out, row.out) << row.name;
    // A failing row without expected error text, such as the one whose answer is not HTTP, pins
    // just the status and stdout.
    if (!row.err.empty() || row.status == 0) {
      EXPECT_EQ(r.err, row.err) << row.name;
    }
  }
}

// `exec 'yes' | head -1`: once the reader has gone the program ends quietly.
TEST_F(Program, ExecStreamEndsQuietlyWhenStdoutCloses) {
  std::string many;
  // Each event carries 8 bytes of output, so 20000 of them make 160000, more than the 65536 bytes
  // a Linux pipe holds by default. The program therefore cannot finish into the pipe's buffer
  // before the reader goes away.
  for (int i = 0; i < 20000; ++i)
    many += FakeBridge::sseEvent("stdout", R"({"data":"y\ny\ny\ny\n"})");
  FakeBridge::Script s;
  s.steps.push_back({Ms{0}, FakeBridge::sseHead()});
  for (std::size_t i = 0; i < many.size(); i += 65536) {
    s.steps.push_back({Ms{0}, FakeBridge::chunk(std::string_view(many).substr(i, 65536))});
  }
  s.steps.push_back({Ms{0}, FakeBridge::chunk(FakeBridge::sseEvent("exit", R"({"exitCode":0})"))});
  fake_.enqueueScript(s);
  RunOptions o;
  o.stdoutReadLimit = 2;
  auto r = run({"exec", "yes"}, o);
  EXPECT_EQ(r.out, "y\n");
  EXPECT_EQ(r.err, "");
  // This is 128 plus 13, the number of SIGPIPE, as a shell reports a program ended by a closed
  // pipe. The scripted exit event says 0, so the status cannot come from the stream.
  EXPECT_EQ(r.status, 141);
}

}  // namespace
}  // namespace tovi::testing
