#include "commands/exec.h"

#include <gtest/gtest.h>

#include "command_rows.h"

namespace tovi::commands {
namespace {

TEST(ExecExitStatus, FromTheAnswer) {
  struct Row {
    const char* answer;
    int status;
  };
  const Row rows[] = {
      {R"({"exitCode":0,"timedOut":false})", 0},
      {R"({"exitCode":3})", 3},
      {R"({"exitCode":255})", 255},
      // Outside 0..255 the system would keep the low eight bits: 256 is not 0.
      {R"({"exitCode":-1})", 1},
      {R"({"exitCode":256})", 1},
      {R"({"exitCode":300})", 1},
      {R"({"exitCode":-9223372036854775808})", 1},
      {R"({"exitCode":18446744073709551615})", 1},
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
      // No code at all (marker objects) or a code of another type.
      {R"({"ok":true,"timeout":true})", 0},
      {R"({"exitCode":"3"})", 0},
      {R"({"exitCode":2.5})", 0},
      {R"([1,2])", 0},
      {R"("text")", 0},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(execExitStatus(nlohmann::json::parse(row.answer)), row.status) << row.answer;
  }
}

}  // namespace
}  // namespace tovi::commands

// exec --json through the built program.
namespace tovi::testing {
namespace {

const std::string kExecAnswer =
    R"({"ok":true,"exitCode":0,"timedOut":false,"stdout":"a\n","stderr":""})";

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
}  // namespace tovi::testing
