#include "commands/exec.h"

#include <gtest/gtest.h>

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
      {R"({"exitCode":-1})", -1},
      {R"({"exitCode":300})", 300},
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
