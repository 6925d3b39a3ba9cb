// open, reveal and preview, through the built program.
#include "command_rows.h"

namespace tovi::testing {
namespace {

INSTANTIATE_TEST_SUITE_P(
    Files, CommandRow,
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
            ""}),
    rowName);

}  // namespace
}  // namespace tovi::testing
