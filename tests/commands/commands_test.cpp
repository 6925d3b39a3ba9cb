// What every command shares, through the built program: the row test that
// each module's rows (<module>_test.cpp) run, the failure paths and the
// entry's exit statuses.
#include <map>
#include <string>
#include <vector>

#include "command_rows.h"

namespace tovi::testing {

// Plays one Row. The reply is queued before the program starts, the program finds the server
// through TOVI_VSCODE_PORT, and afterwards the recorded request, both output streams and the
// status must match exactly. The suites instantiated in the other files run this one body, so a
// change here alters what all their rows prove.
TEST_P(CommandRow, SendsAndRenders) {
  const Row& row = GetParam();
  FakeBridge bridge;
  // With no method nothing is queued, since no request may arrive. With a method, an empty reply
  // means the connection is closed unanswered, which is the case noAnswer() describes.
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
    // The streamed front() is evaluated only when the check fails, that is, when there is at least
    // one request to show, so it never touches an empty list.
    EXPECT_TRUE(requests.empty()) << requests.front();
  } else {
    // This has to stop the test, not just record a failure, because requests[0] is read next.
    ASSERT_EQ(requests.size(), 1u) << r.err;
    EXPECT_EQ(requests[0], expectedRequest(row, bridge.port()));
  }
  EXPECT_EQ(r.out, row.out);
  // "<port>" in a row's expected error stands for the scripted server's port.
  std::string err = row.err;
  // The 6 is the length of "<port>". Each search starts again from the beginning, and the loop
  // ends because the digits put in can never form a new "<port>". With port 40123, "on port
  // <port>:" becomes "on port 40123:".
  for (auto at = err.find("<port>"); at != std::string::npos; at = err.find("<port>")) {
    err.replace(at, 6, std::to_string(bridge.port()));
  }
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.status, row.status);
}

namespace {

// ---- failure paths shared by every command

// Port 1 is privileged and never served here: connecting is refused.
const std::map<std::string, std::string> kNobodyListens = {{"TOVI_VSCODE_PORT", "1"}};

TEST(Failures, UnreachableExtensionEndsWithStatus1AndTheHint) {
  const std::string message =
      "Cannot connect to tovi-vscode extension on port 1.\nThe port comes from TOVI_VSCODE_PORT=1.";
  // The four commands differ in route and output mode, yet must give the same bytes: even exec
  // --json reports the failure on stderr and leaves stdout empty.
  for (const Args& args :
       {Args{"health"}, Args{"open", "x"}, Args{"exec", "ls", "--json"}, Args{"queue", "status"}}) {
    auto r = runProgram(args, kNobodyListens);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, error(message) + hint("The window on that port may have ended; unset "
                                           "TOVI_VSCODE_PORT to reach the window you looked at "
                                           "last (tovi-vscode windows lists the open windows)."));
  }
}

// A reload that never reached the extension did not happen.
TEST(Failures, ReloadFailsWithNoExtension) {
  for (const Args& args : {Args{"reload"}, Args{"command", "workbench.action.reloadWindow"}}) {
    auto r = runProgram(args, kNobodyListens);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Only the first 60 bytes of the styled line are compared, so the styling that closes the line
    // and the text after it are not pinned here. The test above pins the whole message.
    EXPECT_TRUE(r.err.starts_with(error("Cannot connect to tovi-vscode extension on port 1.\n")
                                      .substr(0, 60)))
        << r.err;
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
  // The lines that are not hints stay in the error, in their order, and the hints follow it.
  // "Hint:  one  " is trimmed to "one", "Hint:\r" gives an empty hint instead of being dropped,
  // and "Hint:two" needs no space. The indented and the lower-case line remain part of the error.
  EXPECT_EQ(
      r.err,
      error("VS Code error: bad\n  Hint: indented\nhint: lower") +
          hint("one") + hint("") + hint("two"));
}

TEST(Failures, AnswerThatIsNotJsonEndsWithStatus1) {
  FakeBridge bridge;
  bridge.enqueue(FakeBridge::http(500, "oops {not json}", "text/plain"));
  auto r = runProgram({"theme", "get"}, {{"TOVI_VSCODE_PORT", std::to_string(bridge.port())}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // rfind(text, 0) == 0 asks whether the string starts with the text. The cut to 20 bytes leaves
  // out whatever the JSON library says about the fault.
  EXPECT_EQ(r.err.rfind(error("Invalid JSON: ").substr(0, 20), 0), 0u) << r.err;
  // The body was "oops {not json}", but the message quotes it from the first brace on, so "oops "
  // must not appear after "Body: ".
  EXPECT_NE(r.err.find("\nBody: {not json}\n"), std::string::npos) << r.err;
}

TEST(Failures, NonObjectAnswersNeverCrashAHandler) {
  // Answers that are arrays, strings or numbers still render.
  struct Case {
    Args args;
    std::string body;
    std::string out;
    int status = 0;
  };
  // What each handler falls back to when the members it looks for are absent: open shows the path
  // it was given, config set shows null as the value, and font-size get still prints its four
  // keys, each null. exec --json prints the array as it is and ends with 0, as there is no exit
  // code to pass on.
  const Case cases[] = {
      {{"open", "/"}, "[1]", ok("Opened " + C("/") + " in VS Code tab.")},
      {{"config", "set", "k", "1"}, "\"text\"", ok("Set " + C("k") + " = " + Y("null") + kSetTail)},
      {{"font-size", "get"},
       "[]",
       "{\n  \"editor\": null,\n  \"prose\": null,\n  \"proseCode\": null,\n  \"terminal\": "
       "null\n}\n"},
      {{"font", "set", "--editor-size", "1"},
       "5",
       ok("Fonts applied live (Global settings, no reload):") + "null\n"},
      {{"exec", "x", "--json"}, "[1]", "[\n  1\n]\n"},
      // An answer without a version is not the extension's.
      {{"health"}, "[\"a\"]", "", 1},
  };
  for (const auto& c : cases) {
    FakeBridge bridge;
    bridge.enqueue(answer(c.body));
    auto r = runProgram(c.args, {{"TOVI_VSCODE_PORT", std::to_string(bridge.port())}});
    EXPECT_EQ(r.status, c.status) << c.args[0] << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[0];
  }
}

// ---- entry and exit statuses

TEST(Entry, UsageErrorsSendNothing) {
  // One server serves all the command lines and has no reply queued. The single check after the
  // loop therefore covers every one of them.
  FakeBridge bridge;
  const std::map<std::string, std::string> env = {
      {"TOVI_VSCODE_PORT", std::to_string(bridge.port())}};
  // In order: no arguments, a group without its subcommand, an unknown command, a missing
  // argument, an unknown option, a number below the range, and a byte that is not valid UTF-8.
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
  // No port is passed for these runs, as version and help are printed without asking a server.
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
  // A limit of 0 means the reader takes nothing from stdout. The failed write must end as a shell
  // reports SIGPIPE, 128 + 13 = 141, with no message on stderr.
  options.stdoutReadLimit = 0;
  auto r = runProgram({"container"}, options);
  EXPECT_EQ(r.status, 141);
  EXPECT_EQ(r.err, "");
}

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
    // The end of the body tells the two encodings apart: a value sent as a string ends in two
    // brackets, a quote and the closing brace, while one sent as parsed JSON would have no quote
    // there.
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
  // Every member that one of the handlers below may read is nested 200000 deep, so one answer
  // serves for all five commands, whichever member each of them uses.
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
    // Empty stdout shows that the failure comes before any output, so a caller never receives half
    // a result.
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_NE(r.err.find("cannot be printed"), std::string::npos) << r.err.substr(0, 200);
  }
}

}  // namespace
}  // namespace tovi::testing
