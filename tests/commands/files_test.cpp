// open, reveal and preview, through the built program.
#include "command_rows.h"

#include <nlohmann/json.hpp>

#include "commands/files.h"

namespace tovi::testing {
namespace {

using nlohmann::json;

// The answers' paths differ from the sent ones on purpose: open prints the path the editor
// reports, /w/a.c, while reveal prints the one it sent, "/", and ignores /other. An empty path is
// sent as it is and not turned into the working directory, so the extension is the one to refuse
// it. The other rows use "/" because it is absolute and does not depend on where the tests run.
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
// absolute here, and one that is not there yet is still sent (reveal and
// preview with a note; open's answer says what the editor made of it).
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
  // Dots are folded before sending: "./src/../R.md" becomes root + "/R.md", and "." becomes root
  // without a trailing slash. An absolute path passes through. hello.sh does not exist either, but
  // open adds no note for it.
  const std::vector<Case> cases = {
      {{"open", "src/a b.c"}, "/open", root + "/src/a b.c", ""},
      {{"open", "./src/../R.md"}, "/open", root + "/R.md", ""},
      {{"open", "hello.sh"}, "/open", root + "/hello.sh", ""},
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
    // This answer has no path, so open too must print the path it sent, and one check of the
    // output fits all three commands.
    bridge.enqueue(answer(R"({"ok":true})"));
    RunOptions o;
    o.env = {{"TOVI_VSCODE_PORT", std::to_string(bridge.port())}};
    // The program has to run inside the temporary directory, otherwise the relative paths would
    // resolve against the directory of the test run.
    o.cwd = root;
    ProgramResult r = runProgram(tc.args, o);
    EXPECT_EQ(r.status, 0) << r.err;
    // Only a carrier for expectedRequest, which reads the method, target and body; the remaining
    // fields stay empty. The doubled braces make a JSON object, since the inner pair begins with a
    // string.
    Row row{"", tc.args, "POST", tc.route, json{{"path", tc.sent}}.dump(), "", "", ""};
    ASSERT_EQ(bridge.requests().size(), 1u);
    EXPECT_EQ(bridge.requests()[0], expectedRequest(row, bridge.port()));
    EXPECT_NE(r.out.find(C(tc.sent)), std::string::npos) << r.out;
    // A missing file is a note on stderr and not a failure, which is why the status above is 0 in
    // these cases too.
    EXPECT_EQ(r.err, tc.note.empty() ? "" : hint(tc.note));
  }
}

TEST(FilesPaths, LineSuffixesAreReadFromTheRight) {
  using commands::LineSuffix;
  struct Case {
    std::string typed;
    std::optional<LineSuffix> split;
  };
  const std::vector<Case> cases = {
      {"a.c:5", LineSuffix{"a.c", 5, std::nullopt}},
      {"a.c:5:3", LineSuffix{"a.c", 5, 3}},
      {"x:y/a.c:12:1", LineSuffix{"x:y/a.c", 12, 1}},
      {"a:b:7", LineSuffix{"a:b", 7, std::nullopt}},  // "b" is no line: only :7 is read
      {"a.c", std::nullopt},
      {"a.c:", std::nullopt},
      {"a.c:0", std::nullopt},
      {"a.c:5x", std::nullopt},
      {":5", std::nullopt},
      {"a.c:-1", std::nullopt},
      {"a.c:99999999999999999999999", std::nullopt},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.typed);
    EXPECT_EQ(commands::splitLineSuffix(tc.typed), tc.split);
  }
}

// The cursor's place reaches the editor 1-based; a whole name that exists
// wins over a suffix, and --line takes the path as it is.
TEST(FilesPaths, OpenSendsThePositionAndSaysWhatTheEditorMade) {
  TempDir dir;
  dir.write("a.c", "x");
  dir.write("log:5", "a file whose name ends in :5");
  const std::string root = dir.path().string();
  struct Case {
    Args args;
    std::string body;
    std::string answer;
    std::string out;
  };
  // log:5 exists under that very name, so it is sent whole with no line. b:3 does not exist, but
  // --line is given, so its ":3" is not read as a line. In the last case "untitled" in the answer
  // changes the wording, and the path shown is the answer's /w/new.py. The order of the pairs in
  // json{...} does not matter, as dump() sorts the keys: column, line, path.
  const std::vector<Case> cases = {
      {{"open", "a.c:5:3"},
       json{{"path", root + "/a.c"}, {"line", 5}, {"column", 3}}.dump(),
       R"({"ok":true})",
       ok("Opened " + C(root + "/a.c") + " at line 5, column 3 in VS Code tab.")},
      {{"open", "a.c:7"},
       json{{"path", root + "/a.c"}, {"line", 7}}.dump(),
       R"({"ok":true})",
       ok("Opened " + C(root + "/a.c") + " at line 7 in VS Code tab.")},
      {{"open", "log:5"},
       json{{"path", root + "/log:5"}}.dump(),
       R"({"ok":true})",
       ok("Opened " + C(root + "/log:5") + " in VS Code tab.")},
      {{"open", "--line", "2", "b:3"},
       json{{"path", root + "/b:3"}, {"line", 2}}.dump(),
       R"({"ok":true})",
       ok("Opened " + C(root + "/b:3") + " at line 2 in VS Code tab.")},
      {{"open", "--line=4", "--column=9", "a.c"},
       json{{"path", root + "/a.c"}, {"line", 4}, {"column", 9}}.dump(),
       R"({"ok":true})",
       ok("Opened " + C(root + "/a.c") + " at line 4, column 9 in VS Code tab.")},
      {{"open", "new.py"},
       json{{"path", root + "/new.py"}}.dump(),
       R"({"ok":true,"path":"/w/new.py","untitled":true})",
       ok("Opened a new editor for " + C("/w/new.py") +
          " in VS Code tab: it does not exist yet, saving creates it.")},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(::testing::PrintToString(tc.args));
    // Each case gets its own server, because the recorded requests add up and exactly one is
    // expected below.
    FakeBridge bridge;
    bridge.enqueue(answer(tc.answer));
    RunOptions o;
    o.env = {{"TOVI_VSCODE_PORT", std::to_string(bridge.port())}};
    o.cwd = root;
    ProgramResult r = runProgram(tc.args, o);
    EXPECT_EQ(r.status, 0) << r.err;
    Row row{"", tc.args, "POST", "/open", tc.body, "", "", ""};
    ASSERT_EQ(bridge.requests().size(), 1u);
    EXPECT_EQ(bridge.requests()[0], expectedRequest(row, bridge.port()));
    EXPECT_EQ(r.out, tc.out);
    // Stays empty even for b:3 and new.py, which do not exist: open leaves it to the answer to say
    // so, on stdout.
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace tovi::testing
