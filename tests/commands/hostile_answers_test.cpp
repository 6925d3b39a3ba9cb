// The built program against answers that are not what the extension sends:
// silence, answers cut short, text that would steer the terminal, values
// nested or sized past the limits. None may end as a success or a crash.
#include <string>
#include <vector>

#include "base/output.h"
#include "command_rows.h"

namespace tovi::testing {
namespace {

using Ms = std::chrono::milliseconds;

const std::string kSilenceHint =
    "The extension may be reloading or stuck; reload the VS Code window and try again.";

std::map<std::string, std::string> portOf(const FakeBridge& bridge) {
  return {{"TOVI_VSCODE_PORT", std::to_string(bridge.port())}};
}

std::string from(const FakeBridge& bridge) {
  return "the tovi-vscode extension on port " + std::to_string(bridge.port());
}

// One command of each kind a handler can be: printing an OK line, printing
// JSON, reading members, sending a body.
const std::vector<Args> kCommands = {
    {"health"},
    {"open", "x"},
    {"preview", "a.md"},
    {"sidebar", "show"},
    {"notify", "hi"},
    {"command", "editor.action.formatDocument"},
    {"apikey", "set", "k"},
    {"apikey", "status"},
    {"config", "set", "k", "v"},
    {"theme", "get"},
    {"theme", "set", "Dark"},
    {"font-size", "get"},
    {"queue", "status"},
    {"queue", "push", "t"},
    {"queue", "pull"},
    {"container"},
    {"extensions", "list"},
    {"claude", "new"},
    {"exec", "ls", "--json"},
};

std::string joined(const Args& args) {
  std::string s;
  for (const auto& a : args) s += (s.empty() ? "" : " ") + a;
  return s;
}

TEST(HostileAnswers, SilenceAndCutShortAnswersFailEveryCommand) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  struct Behaviour {
    const char* name;
    FakeBridge::Script script;
    // The error line's message after "… on port N"; the silence hint follows
    // when `hinted`.
    std::string tail;
    bool hinted = true;
    bool wholePrefix = false;  // `tail` is only the start of the message
  };
  FakeBridge::Script hangUp;
  hangUp.ignoreRequest = true;
  const std::string sized = head + "Content-Length: 20\r\n\r\n";
  const std::vector<Behaviour> behaviours = {
      {"closes at once", {{{Ms{0}, ""}}}, ": it closed the connection without answering."},
      {"hangs up unread", hangUp, ": it closed the connection without answering."},
      {"closes after the headers", {{{Ms{0}, sized}}},
       " was cut short: the connection closed after " + std::to_string(sized.size()) + " bytes."},
      {"headers without end", {{{Ms{0}, head}}},
       " was cut short: the connection closed after " + std::to_string(head.size()) + " bytes."},
      {"body cut short", {{{Ms{0}, sized + "{\"ok\":true"}}},
       " was cut short: the connection closed after " + std::to_string(sized.size() + 10) +
           " bytes."},
      {"chunked body without its end",
       {{{Ms{0}, head + "Transfer-Encoding: chunked\r\n\r\n" + FakeBridge::chunk("{}")}}},
       " was cut short: the connection closed after ",
       true,
       true},
      {"not UTF-8", {{{Ms{0}, FakeBridge::http(200, "{\"ok\":\"\xff\xfe\"}")}}},
       " is not valid UTF-8.",
       false},
  };
  for (const auto& b : behaviours) {
    for (const Args& args : kCommands) {
      FakeBridge bridge;
      bridge.enqueueScript(b.script);
      auto r = runProgram(args, portOf(bridge));
      const std::string what = std::string(b.name) + ": " + joined(args);
      EXPECT_EQ(r.status, 1) << what;
      EXPECT_EQ(r.out, "") << what;
      const bool noAnswer = b.tail.starts_with(":");
      const std::string message = (noAnswer ? "No answer from " : "The answer from ") +
                                  from(bridge) + b.tail;
      if (b.wholePrefix) {
        EXPECT_TRUE(r.err.starts_with(error(message).substr(0, error(message).size() - 1)))
            << what << "\n" << r.err;
        EXPECT_TRUE(r.err.ends_with(hint(kSilenceHint))) << what;
      } else if (b.hinted) {
        EXPECT_EQ(r.err, error(message) + hint(kSilenceHint)) << what;
      } else {
        EXPECT_EQ(r.err, error(message)) << what;
      }
    }
  }
}

// An error status ends every command as a failure: with the server's text
// when it sent some, else naming the status; never as a value.
TEST(HostileAnswers, ErrorStatusesFailEveryCommand) {
  struct Answer {
    int status;
    std::string body;
    std::string message;  // after "The tovi-vscode extension on port N", or whole
  };
  const std::string noMessage = " and no error message";
  const std::vector<Answer> answers = {
      {403, R"({"error":"forbidden"})", "VS Code error: forbidden"},
      {500, R"({"error":null,"x":1})",
       " answered with status 500" + noMessage + R"(: {"error":null,"x":1})"},
      {400, R"({"error":{"m":1}})",
       " answered with status 400" + noMessage + R"(: {"error":{"m":1}})"},
      {500, R"({"ok":false})", " answered with status 500" + noMessage + R"(: {"ok":false})"},
      {404, "", " answered with status 404" + noMessage + "."},
  };
  for (const auto& a : answers) {
    for (const Args& args : kCommands) {
      FakeBridge bridge;
      bridge.enqueue(FakeBridge::http(a.status, a.body));
      auto r = runProgram(args, portOf(bridge));
      const std::string what = std::to_string(a.status) + " " + a.body + ": " + joined(args);
      const std::string message =
          a.message.starts_with(" ")
              ? "The tovi-vscode extension on port " + std::to_string(bridge.port()) + a.message
              : a.message;
      EXPECT_EQ(r.status, 1) << what;
      EXPECT_EQ(r.out, "") << what;
      EXPECT_EQ(r.err, error(message)) << what;
    }
  }
}

// A stall past the read limit names it (exec --json passes its longer
// limit the same way; see Transport.ReadLimit and the buffered exec wait).
TEST(HostileAnswers, StallPastTheReadLimitNamesIt) {
  FakeBridge bridge;
  bridge.enqueueScript({{{Ms{0}, "HTTP/1.1 200 OK\r\n"}, {Ms{7000}, "\r\n{}"}}});
  auto r = runProgram({"queue", "status"}, portOf(bridge));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, error("No whole answer from " + from(bridge) +
                         " within 5 s (17 bytes arrived).") +
                       hint(kSilenceHint));
}

// reload takes down the host that would answer: a hang-up after the request
// went out is its success (an error answer too: the command is cancelled by
// the reload); not reaching the extension is not.
TEST(HostileAnswers, ReloadSucceedsOnlyWhenTheHostHangsUp) {
  struct Case {
    const char* name;
    Args args;
    std::string reply;  // empty: close without answering
    bool refused = false;  // nothing listens
    int status;
    std::string out;
  };
  const std::string reloading = ok("VS Code is reloading.");
  const Case cases[] = {
      {"reload, host goes down", {"reload"}, "", false, 0, reloading},
      {"reload, answered", {"reload"}, answer(R"({"ok":true})"), false, 0, reloading},
      {"reload, cut short", {"reload"}, "HTTP/1.1 200 OK\r\n", false, 0, reloading},
      {"reload, refused", {"reload"}, "", true, 1, ""},
      {"reload, error answer", {"reload"}, refusal(R"({"error":"Canceled"})"), false, 0, reloading},
      {"reload command, host goes down",
       {"command", "workbench.action.reloadWindow"}, "", false, 0, reloading},
      {"reload command, refused", {"command", "workbench.action.reloadWindow"}, "", true, 1, ""},
      {"other command, host goes down", {"command", "x.y"}, "", false, 1, ""},
  };
  for (const auto& c : cases) {
    FakeBridge bridge;
    if (!c.reply.empty()) {
      bridge.enqueueScript({{{Ms{0}, c.reply}}});
    } else {
      bridge.enqueueClose();
    }
    auto env = portOf(bridge);
    if (c.refused) env["TOVI_VSCODE_PORT"] = std::to_string(deadPort());
    auto r = runProgram(c.args, env);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.name;
    if (c.refused) {
      EXPECT_TRUE(r.err.starts_with(error("Cannot connect").substr(0, 30))) << c.name;
    }
  }
}

TEST(HostileAnswers, HealthFromSomethingElseIsAFailure) {
  for (const std::string body : {R"({"ok":true})", R"(["a"])", R"({"version":3})"}) {
    FakeBridge bridge;
    bridge.enqueue(answer(body));
    auto r = runProgram({"health"}, portOf(bridge));
    EXPECT_EQ(r.status, 1) << body;
    EXPECT_EQ(r.out, "") << body;
    EXPECT_EQ(r.err, error("What answers on port " + std::to_string(bridge.port()) +
                           " is not the tovi-vscode extension: its health answer has no version."))
        << body;
  }
}

// Text from the extension reaches the terminal with its control characters
// shown, not obeyed; JSON output escapes them already; a command's own
// output is passed through as it is.
TEST(HostileAnswers, ControlCharactersInServerTextAreShownNotObeyed) {
  struct Case {
    const char* name;
    Args args;
    std::string reply;
    std::string out;
    std::string err;
  };
  const std::string attack = R"(\u001b[2J\u001b]0;pwned\u0007 \u009b31m \r)";
  const std::string shown = "\\x1b[2J\\x1b]0;pwned\\x07 \\u009b31m \\x0d";
  const Case cases[] = {
      {"error text", {"theme", "get"}, refusal(R"({"error":")" + attack + R"(\nHint: x\u001bc"})"),
       "", error("VS Code error: " + shown) + hint("x\\x1bc")},
      {"invalid JSON body", {"theme", "get"}, FakeBridge::http(500, "{\x1b[2J", "text/plain"), "",
       ""},
      {"value in an OK line", {"apikey", "set", "k"},
       answer(R"({"ok":true,"sha256":")" + attack + R"("})"), "", ""},
      {"health version and verbs", {"health"},
       answer(R"({"ok":true,"version":"1\u001b]0;t\u0007","port":1,"verbs":["a\u001b[2J"]})"),
       ok("Tovi VS Code extension v" + C("1\\x1b]0;t\\x07") + " running on port " + C("1") +
          " (1 verbs).") +
           D("a\\x1b[2J") + "\n",
       ""},
      {"JSON output", {"container"}, answer(R"({"name":")" + attack + R"("})"),
       "{\n  \"name\": \"\\u001b[2J\\u001b]0;pwned\\u0007 \\u009b31m \\r\"\n}\n", ""},
  };
  for (const auto& c : cases) {
    FakeBridge bridge;
    bridge.enqueue(c.reply);
    auto r = runProgram(c.args, portOf(bridge));
    const std::string all = r.out + r.err;
    // Whatever the command, no raw ESC but the program's own styles, no BEL, no CR.
    std::string stripped = all;
    for (const char* own : {"\x1b[32m", "\x1b[31m", "\x1b[1m", "\x1b[2m", "\x1b[36m", "\x1b[0m"}) {
      for (auto at = stripped.find(own); at != std::string::npos; at = stripped.find(own)) {
        stripped.erase(at, std::string(own).size());
      }
    }
    EXPECT_EQ(stripped.find_first_of("\x1b\x07\r"), std::string::npos) << c.name << "\n" << all;
    EXPECT_EQ(stripped.find("\xc2\x9b"), std::string::npos) << c.name;
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out) << c.name;
    }
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err) << c.name;
    }
  }
}

// The deepest printable answer prints within a 1 MiB stack; deeper ones,
// as deep as the old limit allowed, are refused, not a crash.
TEST(HostileAnswers, DeepAnswersWithinASmallStack) {
  auto nested = [](std::size_t depth) {
    return R"({"a":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  struct Case {
    std::size_t depth;
    int status;
  };
  for (const Case c : {Case{out::kMaxPrintDepth, 0}, Case{out::kMaxPrintDepth + 1, 1},
                       Case{9999, 1}, Case{100000, 1}}) {
    FakeBridge bridge;
    bridge.enqueue(answer(nested(c.depth)));
    RunOptions o;
    o.env = portOf(bridge);
    o.binary = "/bin/bash";
    auto r = runProgram({"-c", "ulimit -s 1024 && exec \"$0\" \"$@\"", TOVI_BINARY, "container"}, o);
    EXPECT_EQ(r.status, c.status) << c.depth << "\n" << r.err.substr(0, 300);
    if (c.status == 0) {
      EXPECT_TRUE(r.out.starts_with("{\n  \"a\": [\n    [\n")) << c.depth;
    } else {
      EXPECT_EQ(r.err, error("The answer is nested more than " +
                             std::to_string(out::kMaxPrintDepth) +
                             " levels deep and cannot be printed."))
          << c.depth;
    }
  }
}

// Answers past the size limit are refused before they are held whole.
TEST(HostileAnswers, HugeAnswersAreRefused) {
  const std::string big(65u << 20, ' ');
  struct Case {
    const char* name;
    std::string reply;
  };
  const Case cases[] = {
      {"declared", "HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n{\"a\":\""},
      {"sent to the close", "HTTP/1.1 200 OK\r\n\r\n[" + big + "]"},
  };
  for (const auto& c : cases) {
    FakeBridge bridge;
    bridge.enqueue(c.reply);
    auto r = runProgram({"container"}, portOf(bridge));
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, error("The answer from " + from(bridge) +
                           " is larger than 64 MiB and was refused."))
        << c.name;
  }
}

}  // namespace
}  // namespace tovi::testing
