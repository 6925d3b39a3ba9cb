/*
 * Pins how exec --json turns the extension's answer into its own exit status, at two levels. The
 * first tests call execExitStatus on parsed answers, those it accepts and those it refuses with
 * base::Failure. The rows then send the same kinds of answer through the built program, where the
 * request bytes and the printed output are checked as well. The last test stands outside the rows
 * because it needs a delayed reply, which a Row cannot express.
 */
#include "commands/exec.h"

#include <gtest/gtest.h>

#include "base/failure.h"

#include "command_rows.h"

namespace tovi::commands {
namespace {

TEST(ExecExitStatus, FromTheAnswer) {
  struct Row {
    const char* answer;
    int status;
  };
  // The order of the rules matters. A non-zero code wins over everything, then a time-out gives
  // 124, then a known signal name gives 128 plus its number: SIGKILL 128 + 9 = 137, SIGTERM 128 +
  // 15 = 143, SIGSEGV 128 + 11 = 139. An unknown name, or a signal given as a number, falls to 1.
  // Only when the exitCode member is absent, or the answer is no object, is the result 0.
  const Row rows[] = {
      {R"({"exitCode":0,"timedOut":false})", 0},
      {R"({"exitCode":3})", 3},
      {R"({"exitCode":255})", 255},
      // A time-out keeps a non-zero code and turns 0 into 124.
      {R"({"exitCode":null,"timedOut":true})", 124},
      {R"({"exitCode":0,"timedOut":true})", 124},
      {R"({"exitCode":7,"timedOut":true})", 7},
      {R"({"exitCode":null,"timedOut":true,"signal":"SIGKILL"})", 124},
      // Ended without a code: by a named signal, else a plain failure.
      {R"({"exitCode":null,"timedOut":false,"signal":"SIGKILL"})", 137},
      {R"({"exitCode":null,"signal":"SIGTERM"})", 143},
      {R"({"exitCode":null,"signal":"SIGSEGV"})", 139},
      {R"({"exitCode":null,"signal":"SIGNOPE"})", 1},
      {R"({"exitCode":null,"signal":9})", 1},
      {R"({"exitCode":null,"error":"spawn ENOENT"})", 1},
      // No code at all (marker objects).
      {R"({"ok":true,"timeout":true})", 0},
      {R"([1,2])", 0},
      {R"("text")", 0},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(execExitStatus(nlohmann::json::parse(row.answer)), row.status) << row.answer;
  }
}

// A code no process can end with is refused, never read as success (nor
// cut to its low eight bits, which could turn 256 into 0).
TEST(ExecExitStatus, ACodeThatIsNotAnExitStatusFails) {
  // The type counts as well as the value: 2.0 is refused although it is whole, because it is
  // parsed as a floating-point number. The large values stand at and just past the 64-bit limits,
  // where a narrowing cast could land inside 0 to 255. The last entry shows that a time-out does
  // not excuse a bad code.
  for (const char* answer : {
           R"({"exitCode":1.5})",
           R"({"exitCode":2.0})",
           R"({"exitCode":"3"})",
           R"({"exitCode":true})",
           R"({"exitCode":[0]})",
           R"({"exitCode":{}})",
           R"({"exitCode":-1})",
           R"({"exitCode":256})",
           R"({"exitCode":4294967296})",
           R"({"exitCode":-9223372036854775808})",
           R"({"exitCode":18446744073709551615})",
           R"({"exitCode":18446744073709551616})",
           R"({"exitCode":1e3,"timedOut":true})",
       }) {
    try {
      const int status = execExitStatus(nlohmann::json::parse(answer));
      // Reached only if nothing was thrown, and it names the status that was wrongly accepted. An
      // exception of another type is not caught here and fails the test too.
      ADD_FAILURE() << answer << " gave " << status;
    } catch (const base::Failure& f) {
      // The message quotes the code as the JSON library writes it back, not as it was sent: "3"
      // keeps its quotes and 1e3 appears as 1000.0. Dumping the parsed value again gives the same
      // spelling.
      const auto code = nlohmann::json::parse(answer)["exitCode"].dump();
      EXPECT_EQ(std::string(f.what()), "The extension's answer has an exit code that is not one: " +
                                           code + " (an exit status is a whole number from 0 to 255).");
    }
  }
}

}  // namespace
}  // namespace tovi::commands

// exec --json through the built program.
namespace tovi::testing {
namespace {

const std::string kExecAnswer =
    R"({"ok":true,"exitCode":0,"timedOut":false,"stdout":"a\n","stderr":""})";

// The printed keys come out in alphabetical order whatever their order in the answer, because
// nlohmann::json keeps objects sorted. The request holds cwd only when --cwd is given, and
// timeoutSec is always there, 120 by default. In the malformed row stdout stays empty although the
// answer has output, so the status has to be worked out before anything is printed.
INSTANTIATE_TEST_SUITE_P(
    Exec, CommandRow,
    ::testing::Values(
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
        Row{"exec_json_malformed_exit_code_fails_and_prints_nothing",
            {"exec", "x", "--json"},
            "POST",
            "/exec",
            R"({"command":"x","timeoutSec":120})",
            answer(R"({"ok":true,"exitCode":"0","stdout":"fine"})"),
            "",
            error("The extension's answer has an exit code that is not one: \"0\" (an exit "
                  "status is a whole number from 0 to 255)."),
            1},
        Row{"exec_json_no_answer_is_1",
            {"exec", "x", "--json"},
            "POST",
            "/exec",
            R"({"command":"x","timeoutSec":120})",
            "",
            "",
            noAnswer(),
            1},
        Row{"exec_json_blank_command_refused",
            {"exec", " ", "--json"},
            "POST",
            "/exec",
            R"({"command":" ","timeoutSec":120})",
            refusal(R"({"ok":false,"error":"missing 'command'"})"),
            "",
            error("VS Code error: missing 'command'"),
            1}),
    rowName);

// The extension runs a time-out of 0 with its 120-second default, so the
// client must wait for that, not for 0 + 10 seconds.
TEST(ExecJson, TimeoutZeroWaitsForTheExtensionsDefault) {
  FakeBridge bridge;
  // The reply comes after 10.5 seconds, half a second later than a client counting 0 + 10 would
  // wait. A shorter delay would let the wrong limit pass.
  bridge.enqueueDelayed(answer(R"({"ok":true,"exitCode":0,"timedOut":false})"),
                        std::chrono::milliseconds(10500));
  auto r = runProgram({"exec", "sleep 10", "--json", "--timeout", "0"},
                      {{"TOVI_VSCODE_PORT", std::to_string(bridge.port())}});
  ASSERT_EQ(bridge.requests().size(), 1u);
  // The 0 goes out as typed; the default is applied only to the client's own waiting time.
  EXPECT_NE(bridge.requests()[0].find(R"({"command":"sleep 10","timeoutSec":0})"),
            std::string::npos);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\n  \"exitCode\": 0,\n  \"ok\": true,\n  \"timedOut\": false\n}\n");
}

}  // namespace
}  // namespace tovi::testing
