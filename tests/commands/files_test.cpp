// open, reveal and preview, through the built program.
#include "command_rows.h"

#include <nlohmann/json.hpp>

namespace tovi::testing {
namespace {

using nlohmann::json;

INSTANTIATE_TEST_SUITE_P(
    Files, CommandRow,
    ::testing::Values(
        Row{"open_shows_the_answers_path",
            {"open", "/"},
            "POST",
            "/open",
            R"({"path":"/"})",
            answer(R"({"ok":true,"path":"/w/a.c"})"),
            ok("Opened " + C("/w/a.c") + " in VS Code tab."),
            ""},
        Row{"open_marker_answer_shows_path",
            {"open", "/"},
            "POST",
            "/open",
            R"({"path":"/"})",
            "",
            "",
            noAnswer(),
            1},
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
            {"reveal", "/"},
            "POST",
            "/reveal",
            R"({"path":"/"})",
            answer(R"({"ok":true,"path":"/other"})"),
            ok("Revealed " + C("/") + " in VS Code Explorer sidebar."),
            ""},
        Row{"preview",
            {"preview", "/"},
            "POST",
            "/preview-markdown",
            R"({"path":"/"})",
            answer(R"({"ok":true,"path":"/"})"),
            ok("Opened Markdown preview for " + C("/") + "."),
            ""}),
    rowName);

// The editor's working directory is not the user's: a relative path is made
// absolute here, and one that is not there yet is still sent, with a note.
TEST(FilesPaths, RelativePathsAreResolvedAgainstTheWorkingDirectory) {
  TempDir dir;
  dir.write("src/a b.c", "x");
  dir.write("R.md", "# r");
  const std::string root = dir.path().string();
  struct Case {
    Args args;
    std::string route;
    std::string sent;
    std::string note;  // empty: none
  };
  const std::vector<Case> cases = {
      {{"open", "src/a b.c"}, "/open", root + "/src/a b.c", ""},
      {{"open", "./src/../R.md"}, "/open", root + "/R.md", ""},
      {{"open", "hello.sh"}, "/open", root + "/hello.sh",
       root + "/hello.sh does not exist yet; the editor creates it when you save."},
      {{"open", "/etc/hostname"}, "/open", "/etc/hostname", ""},
      {{"open", "."}, "/open", root, ""},
      {{"reveal", "src"}, "/reveal", root + "/src", ""},
      {{"reveal", "gone"}, "/reveal", root + "/gone", root + "/gone does not exist."},
      {{"preview", "R.md"}, "/preview-markdown", root + "/R.md", ""},
      {{"preview", "new.md"}, "/preview-markdown", root + "/new.md",
       root + "/new.md does not exist."},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.args[0] + " " + tc.args[1]);
    FakeBridge bridge;
    bridge.enqueue(answer(R"({"ok":true})"));
    RunOptions o;
    o.env = {{"TOVI_VSCODE_PORT", std::to_string(bridge.port())}};
    o.cwd = root;
    ProgramResult r = runProgram(tc.args, o);
    EXPECT_EQ(r.status, 0) << r.err;
    Row row{"", tc.args, "POST", tc.route, json{{"path", tc.sent}}.dump(), "", "", ""};
    ASSERT_EQ(bridge.requests().size(), 1u);
    EXPECT_EQ(bridge.requests()[0], expectedRequest(row, bridge.port()));
    EXPECT_NE(r.out.find(C(tc.sent)), std::string::npos) << r.out;
    EXPECT_EQ(r.err, tc.note.empty() ? "" : hint(tc.note));
  }
}

}  // namespace
}  // namespace tovi::testing
