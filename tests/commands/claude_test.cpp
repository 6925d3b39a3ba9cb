// claude, through the built program.
#include "command_rows.h"

namespace tovi::testing {
namespace {

// With --json the rows post to /claude/context and print the answer itself, indented; without it
// the row posts to /claude/context/view and prints a fixed success line. "--session abc" becomes
// {"sessionId":"abc"}, while leaving it out sends "{}" and no empty or null id. The bodies are
// compared byte for byte, so a renamed key or an added space fails here.
INSTANTIATE_TEST_SUITE_P(
    Claude, CommandRow,
    ::testing::Values(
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

}  // namespace
}  // namespace tovi::testing
