// diagnostics, symbols, definition, references, hover, editors and
// selection, through the built program, in a folder holding real files (the
// program checks that a named file is there before it asks).
#include "command_rows.h"

#include <nlohmann/json.hpp>

namespace tovi::testing {
namespace {

using nlohmann::json;

// One run of the program against one prepared answer. The rows below fill the fields by position,
// so a field added anywhere but at the end shifts the values of each row that is already there.
struct Case {
  std::string name;
  Args args;
  // Compared as the start of the request's path, straight after the method; what follows it on the
  // request line is not looked at.
  std::string target;  // empty: no request may be sent
  // Null also chooses the method: a row with nullptr here and a target expects a GET, any other
  // value a POST whose JSON equals this one, so a member too many fails as surely as one missing.
  json body;           // "<root>" in a text stands for the folder
  // A whole HTTP response, status line and headers included, of which runCases keeps the status
  // and the body. Empty queues no answer, as in the rows that must fail before asking.
  std::string reply;
  // The whole of standard output, compared exactly once "<root>" is filled in.
  std::string out;
  std::string err;  // a part of standard error; empty: nothing on it
  // In the rows below, 1 goes with an answer that is an error, malformed or unfinished edit, 2
  // with arguments or a position that cannot be used, 3 with a problem at the --fail-on level or
  // worse, and 4 with a --fail-on check that did not finish.
  int status = 0;
};

// Works on its own copy of the text, so the shared row and constants keep their placeholder for
// the next use.
std::string rooted(std::string text, const std::string& root) {
  for (auto at = text.find("<root>"); at != std::string::npos; at = text.find("<root>", at)) {
    text.replace(at, 6, root);
    // Steps over the inserted path, so the search goes on behind it and could not loop on a folder
    // whose own name held the placeholder.
    at += root.size();
  }
  return text;
}

// Goes through the dumped text, which reaches strings at any depth, such as the entries of a
// "paths" list. The folder is put in unescaped, so its path must hold no character that JSON
// escapes, such as a quote or a backslash; otherwise the parse throws or changes the text.
json rooted(const json& value, const std::string& root) {
  return json::parse(rooted(value.dump(), root));
}

// Runs the rows in order in one shared folder, each with a bridge of its own, so the requests seen
// are those of that row alone. For each it queues the answer, runs the program, checks status and
// both streams, then checks what was sent.
void runCases(const std::vector<Case>& cases) {
  TempDir dir;
  // The positions in the rows point into this text: "function " takes nine characters, so the
  // declared name spans 1:10 to 1:13, the end column being the one after it, and the call starts
  // at 2:1.
  dir.write("a.ts", "function add() {}\nadd();\n");
  // Gives the rows a second file, and a folder to name both where one is accepted (diagnostics)
  // and where it is refused (definition).
  dir.write("lib/b.ts", "x\n");
  const std::string root = dir.path().string();
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    FakeBridge bridge;
    // Rebuilt around the rooted body, so its length is right.
    if (!tc.reply.empty()) {
      // The blank line ends the headers and is four characters long; a reply in a row must
      // therefore contain one.
      const std::string body = tc.reply.substr(tc.reply.find("\r\n\r\n") + 4);
      // "HTTP/1.1 " is nine characters, so the three from index 9 are the status: "HTTP/1.1 200
      // OK" gives 200. Headers of the row's own reply are dropped here.
      bridge.enqueue(FakeBridge::http(std::stoi(tc.reply.substr(9, 3)), rooted(body, root)));
    }
    RunOptions o;
    o.env = {{"TOVI_VSCODE_PORT", std::to_string(bridge.port())}};
    // Makes relative arguments such as a.ts resolve inside the folder, while the expected requests
    // and messages carry the absolute path.
    o.cwd = root;
    ProgramResult r = runProgram(tc.args, o);
    EXPECT_EQ(r.status, tc.status) << r.err;
    EXPECT_EQ(r.out, rooted(tc.out, root));
    if (tc.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      // A part is enough because usage errors come with further text around the message; a row can
      // then name just the piece that matters, such as NEW_NAME.
      EXPECT_NE(r.err.find(rooted(tc.err, root)), std::string::npos) << r.err;
    }
    // With no target the arguments must be refused before anything is sent. The request checks
    // below are skipped, as there is no request to read.
    if (tc.target.empty()) {
      EXPECT_TRUE(bridge.requests().empty());
      continue;
    }
    // Fatal, unlike the checks above, because the next line reads the first request. A failure
    // returns from runCases, so the rows after this one do not run.
    ASSERT_EQ(bridge.requests().size(), 1u);
    const std::string sent = bridge.requests()[0];
    const bool get = tc.body.is_null();
    // Cuts the request line after the method, the space and as many characters as the target has:
    // for "POST /rename HTTP/1.1" that is 4 + 1 + 7 = 12, giving "POST /rename".
    EXPECT_EQ(sent.substr(0, sent.find(' ') + 1 + tc.target.size()),
              (get ? "GET " : "POST ") + tc.target);
    if (!get) {
      // Compared as parsed JSON, so the order of members and the spacing do not matter.
      EXPECT_EQ(json::parse(sent.substr(sent.find("\r\n\r\n") + 4)), rooted(tc.body, root));
    }
  }
}

// One error, one hint and one warning over two files, so that filters and counts give different
// results. The three also differ in their tag: source and code, code alone, neither. The \n in the
// first message is a JSON escape that becomes a real line break when parsed.
const std::string kProblems = answer(R"({"ok":true,"diagnostics":[
  {"path":"<root>/a.ts","line":1,"column":10,"endLine":1,"endColumn":13,"severity":"error",
   "message":"Type 'string' is not\nassignable.","source":"ts","code":"2322"},
  {"path":"<root>/a.ts","line":2,"column":1,"endLine":2,"endColumn":4,"severity":"hint",
   "message":"unused","source":null,"code":"6133"},
  {"path":"<root>/lib/b.ts","line":1,"column":1,"endLine":1,"endColumn":2,"severity":"warning",
   "message":"w","source":null,"code":null}]})");

// --severity decides what is printed and counted, --fail-on decides the status, and the two are
// independent: with --severity error --fail-on hint one problem of three is shown, yet the hidden
// warning and hint still count towards status 3.
TEST(Knowledge, Diagnostics) {
  // The line break inside the message comes out as a space, which keeps one problem to one line.
  const std::string e1 = "<root>/a.ts:1:10: error: Type 'string' is not assignable. [ts 2322]\n";
  const std::string h1 = "<root>/a.ts:2:1: hint: unused [6133]\n";
  const std::string w1 = "<root>/lib/b.ts:1:1: warning: w\n";
  // A source without a code, printed as [ts]. Being a lone warning, it also shows that --fail-on
  // error leaves the status at 0.
  const std::string warnOnly = answer(
      R"({"ok":true,"diagnostics":[{"path":"/x","line":1,"column":1,"endLine":1,"endColumn":1,"severity":"warning","message":"w","source":"ts","code":null}]})");
  // Without path arguments the request still carries "paths", as an empty list. An unknown
  // severity gives status 2 as an argument and 1 in an answer, and a malformed answer prints
  // nothing on standard output. The JSON rows expect members sorted by name, so "diagnostics"
  // comes before "ok" although the answer has them the other way round.
  runCases({
      {"every_file", {"diagnostics"}, "/diagnostics", {{"paths", json::array()}}, kProblems,
       e1 + h1 + w1 + "3 problems (1 error, 1 warning, 1 hint) in 2 files.\n", "", 0},
      {"relative_paths_and_folders_made_absolute", {"diagnostics", "a.ts", "lib"}, "/diagnostics",
       {{"paths", {"<root>/a.ts", "<root>/lib"}}}, kProblems,
       e1 + h1 + w1 + "3 problems (1 error, 1 warning, 1 hint) in 2 files.\n", "", 0},
      {"severity_keeps_that_level_and_worse", {"diagnostics", "--severity", "warning"},
       "/diagnostics", {{"paths", json::array()}}, kProblems,
       e1 + w1 + "2 problems (1 error, 1 warning) in 2 files.\n", "", 0},
      {"fail_on_error_finds_one", {"diagnostics", "--fail-on", "error"}, "/diagnostics",
       {{"paths", json::array()}}, kProblems,
       e1 + h1 + w1 + "3 problems (1 error, 1 warning, 1 hint) in 2 files.\n", "", 3},
      {"fail_on_counts_what_severity_hides",
       {"diagnostics", "--severity", "error", "--fail-on", "hint"}, "/diagnostics",
       {{"paths", json::array()}}, kProblems, e1 + "1 problem (1 error) in 1 file.\n", "", 3},
      {"fail_on_error_with_warnings_only", {"diagnostics", "--fail-on", "error"}, "/diagnostics",
       {{"paths", json::array()}}, warnOnly,
       "/x:1:1: warning: w [ts]\n1 problem (1 warning) in 1 file.\n", "", 0},
      {"none", {"diagnostics"}, "/diagnostics", {{"paths", json::array()}},
       answer(R"({"ok":true,"diagnostics":[]})"), "No problems.\n", "", 0},
      {"json_is_filtered_too", {"diagnostics", "--json", "--severity", "error"}, "/diagnostics",
       {{"paths", json::array()}},
       answer(R"({"ok":true,"diagnostics":[{"path":"/x","line":1,"column":1,"endLine":1,"endColumn":1,"severity":"info","message":"i","source":null,"code":null}]})"),
       "{\n  \"diagnostics\": [],\n  \"ok\": true\n}\n", "", 0},
      {"wait_sends_its_seconds_and_says_when_it_ran_out", {"diagnostics", "a.ts", "--wait", "3"},
       "/diagnostics", {{"paths", {"<root>/a.ts"}}, {"wait", 3}},
       answer(R"({"ok":true,"diagnostics":[],"settled":false})"),
       "No problems reported before the check ended.\n",
       hint("the problems were still changing when --wait ran out"), 0},
      {"wait_needs_files", {"diagnostics", "--wait", "3"}, "", nullptr, "", "",
       "--wait needs the files to open", 2},
      {"missing_file_named", {"diagnostics", "a.ts", "gone.ts"}, "", nullptr, "", "",
       error("no such file: gone.ts"), 2},
      {"unknown_severity", {"diagnostics", "--severity", "fatal"}, "", nullptr, "", "",
       "possible values are error, warning, info, hint", 2},
      {"answer_without_list", {"diagnostics"}, "/diagnostics", {{"paths", json::array()}},
       answer(R"({"ok":true,"diagnostics":{}})"), "",
       error("The editor's answer is malformed: no \"diagnostics\" list."), 1},
      {"item_without_line", {"diagnostics"}, "/diagnostics", {{"paths", json::array()}},
       answer(R"({"ok":true,"diagnostics":[{"path":"/x","line":-1,"column":1,"severity":"error"}]})"),
       "", error("The editor's answer is malformed: \"line\" is not a count."), 1},
      // A path, source or code from a language server cannot start a line of ours.
      {"outside_text_on_one_line", {"diagnostics"}, "/diagnostics", {{"paths", json::array()}},
       answer(R"({"ok":true,"diagnostics":[{"path":"/x\nOK: forged","line":1,"column":1,"endLine":1,"endColumn":1,"severity":"error","message":"m","source":"ts]\nOK: All checks passed [x","code":null}]})"),
       "/x OK: forged:1:1: error: m [ts] OK: All checks passed [x]\n1 problem (1 error) in 1 file.\n",
       "", 0},
      {"unknown_severity_in_answer", {"diagnostics"}, "/diagnostics", {{"paths", json::array()}},
       answer(R"({"ok":true,"diagnostics":[{"path":"/x","line":1,"column":1,"severity":"fatal"}]})"),
       "", error("The editor's answer is malformed: unknown severity."), 1},
  });
}

// A position is taken apart from the right, so 'c:d.ts:1:1' names the file c:d.ts and 'a.ts:1:'
// has an empty column. An answer with "badPosition" ends with status 2, like a position refused
// before asking, while a malformed answer ends with 1.
TEST(Knowledge, Positions) {
  // What a.ts:2:1 must become in a request: an absolute path, and line and column still counted
  // from 1. The references row writes it out again because its request also carries "max".
  const json at{{"path", "<root>/a.ts"}, {"line", 2}, {"column", 1}};
  // A cut list keeps status 0 and says so on standard error, leaving standard output to the
  // locations. Hover text keeps its line breaks but shows an escape character as \x1b. Where the
  // JSON itself contains a parenthesis followed by a quote, the raw string needs a delimiter, as
  // in R"x(...)x", or it would end early.
  runCases({
      {"definition", {"definition", "a.ts:2:1"}, "/definition", at,
       answer(R"({"ok":true,"locations":[{"path":"<root>/a.ts","line":1,"column":10,"endLine":1,"endColumn":13,"text":"function add() {}"}]})"),
       "<root>/a.ts:1:10: function add() {}\n", "", 0},
      {"definition_none", {"definition", "a.ts:2:1"}, "/definition", at,
       answer(R"({"ok":true,"locations":[]})"), "No definition found.\n", "", 0},
      {"past_the_end_is_a_usage_error", {"hover", "a.ts:2:1"}, "/hover", at,
       answer(R"x({"ok":false,"badPosition":"<root>/a.ts:9:1: line 9 is past the end (the file has 3 lines)"})x"),
       "", error("<root>/a.ts:9:1: line 9 is past the end (the file has 3 lines)"), 2},
      {"column_0", {"definition", "a.ts:2:0"}, "", nullptr, "", "",
       "'a.ts:2:0': lines and columns start at 1", 2},
      {"line_not_a_number", {"references", "a.ts:x:1"}, "", nullptr, "", "",
       "line 'x' in 'a.ts:x:1' is not a number", 2},
      {"column_not_a_number", {"hover", "a.ts:1:"}, "", nullptr, "", "",
       "column '' in 'a.ts:1:' is not a number", 2},
      {"no_position", {"hover", "a.ts"}, "", nullptr, "", "",
       "expected PATH:LINE:COL (1-based), got 'a.ts'", 2},
      {"missing_file", {"definition", "gone.ts:1:1"}, "", nullptr, "", "",
       error("no such file: gone.ts"), 2},
      {"a_folder", {"definition", "lib:1:1"}, "", nullptr, "", "",
       error("lib is a folder, not a file"), 2},
      {"path_with_colons", {"definition", "c:d.ts:1:1"}, "", nullptr, "", "",
       error("no such file: c:d.ts"), 2},
      {"references_cut", {"references", "a.ts:2:1", "--max", "1"}, "/references",
       {{"path", "<root>/a.ts"}, {"line", 2}, {"column", 1}, {"max", 1}},
       answer(R"({"ok":true,"total":2,"truncated":true,"locations":[{"path":"/x","line":2,"column":1,"endLine":2,"endColumn":4,"text":"add();"}]})"),
       "/x:2:1: add();\n", hint("showing 1 of 2 references; --max N shows more"), 0},
      {"max_0_refused", {"references", "a.ts:2:1", "--max", "0"}, "", nullptr, "", "",
       "--max must be at least 1", 2},
      {"hover", {"hover", "a.ts:2:1"}, "/hover", at,
       answer(R"({"ok":true,"text":"function add(): void\n\u001b[2Jdocs","contents":[]})"),
       "function add(): void\n\\x1b[2Jdocs\n", "", 0},
      {"hover_none", {"hover", "a.ts:2:1"}, "/hover", at,
       answer(R"({"ok":true,"text":"","contents":[]})"), "No hover information.\n", "", 0},
      {"locations_malformed", {"definition", "a.ts:2:1"}, "/definition", at,
       answer(R"({"ok":true,"locations":[{"path":7,"line":1,"column":1}]})"), "",
       error("The editor's answer is malformed: \"path\" is not a text."), 1},
  });
}

// The symbols of a file print as a tree, two spaces deeper per level, with a range shortened to
// one number when it starts and ends on the same line: 1-9 for the class, 2 for its method.
// Workspace symbols are a flat list with positions instead. A request for a file carries "max" 100
// when --max is not given.
TEST(Knowledge, SymbolsEditorsSelection) {
  // The editors and selection rows have a null body and so expect a GET. A star marks the active
  // tab, and a tab with no path is shown by its label. A selection prints its range and then its
  // text over as many lines as it has; an empty one prints just its start.
  runCases({
      {"file_tree", {"symbols", "a.ts"}, "/symbols", {{"path", "<root>/a.ts"}, {"max", 100}},
       answer(R"({"ok":true,"total":2,"truncated":false,"symbols":[
         {"name":"C","kind":"class","line":1,"endLine":9,"children":[
           {"name":"m","kind":"method","line":2,"endLine":2,"children":[]}]}]})"),
       "class C  1-9\n  method m  2\n", "", 0},
      {"workspace", {"symbols", "--workspace", "ad", "--max", "5"}, "/symbols",
       {{"query", "ad"}, {"max", 5}},
       answer(R"({"ok":true,"total":9,"truncated":true,"symbols":[
         {"name":"add","kind":"function","container":"lib","path":"/x","line":1,"column":10}]})"),
       "/x:1:10: function add (in lib)\n", hint("showing 1 of 9 symbols; --max N shows more"), 0},
      {"none", {"symbols", "a.ts"}, "/symbols", {{"path", "<root>/a.ts"}, {"max", 100}},
       answer(R"({"ok":true,"symbols":[]})"), "No symbols.\n", "", 0},
      {"needs_a_path_or_query", {"symbols"}, "", nullptr, "", "",
       "symbols needs a PATH, or --workspace QUERY", 2},
      {"editors", {"editors"}, "/editors", nullptr,
       answer(R"({"ok":true,"tabs":[
         {"path":"/w/a.ts","label":"a.ts","dirty":true,"active":true,"visible":true,"group":1,"visibleRanges":[{"line":1,"endLine":40}]},
         {"path":null,"label":"Settings","dirty":false,"active":false,"visible":false,"group":1,"visibleRanges":[]}]})"),
       "* /w/a.ts  modified  visible lines 1-40\n  Settings\n", "", 0},
      {"selection", {"selection"}, "/selection", nullptr,
       answer(R"({"ok":true,"path":"/w/a.ts","selections":[
         {"line":1,"column":10,"endLine":2,"endColumn":3,"text":"add() {}\nad","empty":false},
         {"line":4,"column":1,"endLine":4,"endColumn":1,"text":"","empty":true}]})"),
       "/w/a.ts:1:10-2:3\nadd() {}\nad\n/w/a.ts:4:1 (nothing selected)\n", "", 0},
      {"no_active_editor", {"selection"}, "/selection", nullptr,
       refusal(R"({"error":"no active editor: no text file has the focus in VS Code"})"), "",
       error("VS Code error: no active editor: no text file has the focus in VS Code"), 1},
  });
}

// Doubts about an answer go to standard error and leave standard output as it was. "settled":
// false changes the wording from "No problems." and, where --fail-on is given, the status to 4, so
// a gate does not pass on a check that never ended. A problem already found at that level takes
// precedence and gives 3.
TEST(Knowledge, FreshnessAndUnfinishedChecks) {
  const json at{{"path", "<root>/a.ts"}, {"line", 2}, {"column", 1}};
  // Each stale entry gets its own hint, in the answer's order, and its "why" selects the wording.
  // With --json the unfinished check gives no hint, since "settled" is in the printed JSON.
  runCases({
      {"stale_files_get_a_hint_each", {"hover", "a.ts:2:1"}, "/hover", at,
       answer(R"({"ok":true,"text":"x","contents":["x"],"fresh":false,"stale":[
         {"path":"<root>/a.ts","why":"unsaved"},{"path":"/y","why":"disk-changed"}]})"),
       "x\n",
       hint("<root>/a.ts has unsaved changes in the editor: this answer is about the editor's "
            "text, not the disk's") +
           hint("/y changed on disk after the editor read it: this answer may be out of date"),
       0},
      {"unfinished_check_is_not_no_problems", {"diagnostics", "a.ts"}, "/diagnostics",
       {{"paths", {"<root>/a.ts"}}},
       answer(R"({"ok":true,"diagnostics":[],"settled":false,"checked":["<root>/a.ts"]})"),
       "No problems reported before the check ended.\n",
       hint("the check did not finish within 10 s; --wait SEC waits longer"), 0},
      {"a_gate_fails_on_an_unfinished_check", {"diagnostics", "a.ts", "--fail-on", "error"},
       "/diagnostics", {{"paths", {"<root>/a.ts"}}},
       answer(R"({"ok":true,"diagnostics":[],"settled":false})"),
       "No problems reported before the check ended.\n",
       hint("the check did not finish within 10 s; --wait SEC waits longer"), 4},
      {"a_problem_found_still_says_3", {"diagnostics", "a.ts", "--fail-on", "warning", "--json"},
       "/diagnostics", {{"paths", {"<root>/a.ts"}}},
       answer(R"({"ok":true,"diagnostics":[{"path":"/x","line":1,"column":1,"severity":"error","message":"m"}],"settled":false})"),
       "{\n  \"diagnostics\": [\n    {\n      \"column\": 1,\n      \"line\": 1,\n      \"message\": \"m\",\n"
       "      \"path\": \"/x\",\n      \"severity\": \"error\"\n    }\n  ],\n  \"ok\": true,\n  \"settled\": false\n}\n",
       "", 3},
      {"a_finished_check_without_problems", {"diagnostics", "a.ts", "--fail-on", "error"},
       "/diagnostics", {{"paths", {"<root>/a.ts"}}},
       answer(R"({"ok":true,"diagnostics":[],"settled":true,"fresh":true,"stale":[]})"),
       "No problems.\n", "", 0},
  });
}

TEST(Knowledge, Edits) {
  // The total of 3 is the sum of the files' counts, 2 and 1. The second new text holds a line
  // break and an escape character, to show that a dry run prints it quoted and escaped on one
  // line.
  const std::string renamed = answer(R"({"ok":true,"applied":true,"from":"add","to":"sum","changes":3,"files":[
    {"path":"<root>/a.ts","changes":2,"edits":[
      {"line":1,"column":10,"endLine":1,"endColumn":13,"newText":"sum"},
      {"line":2,"column":1,"endLine":2,"endColumn":4,"newText":"sum\n\u001b[2J"}]},
    {"path":"<root>/lib/b.ts","changes":1,"edits":[
      {"line":1,"column":1,"endLine":1,"endColumn":2,"newText":"sum"}]}]})");
  std::string dryRun = renamed;
  // 14 is the length of "applied":true with its quotes. The body grows by one character, which is
  // harmless because runCases builds the response anew from the body.
  dryRun.replace(dryRun.find("\"applied\":true"), 14, "\"applied\":false");
  const json renameBody{{"path", "<root>/a.ts"}, {"line", 1}, {"column", 10}, {"newName", "sum"}};
  json dryBody = renameBody;
  // Added to a copy, since the plain rename must send no "dryRun" member at all.
  dryBody["dryRun"] = true;
  // The fix rows send as much of a position as was typed: a.ts none, a.ts:2 a line, a.ts:2:1 line
  // and column. A file whose "changes" is null counts as a file but adds no changes, hence "1
  // change in 2 files". A rename answer with "ok" but no result is an error, because the edit may
  // be half made. Text after "\nHint: " in a refusal becomes a hint of its own.
  runCases({
      {"rename_applied", {"rename", "a.ts:1:10", "sum"}, "/rename", renameBody, renamed,
       "<root>/a.ts: 2 changes\n<root>/lib/b.ts: 1 change\n"
       "Renamed add to sum: 3 changes in 2 files, saved.\n",
       "", 0},
      {"rename_dry_run_lists_each_edit_on_one_line", {"rename", "a.ts:1:10", "sum", "--dry-run"},
       "/rename", dryBody, dryRun,
       "<root>/a.ts: 2 changes\n  1:10-1:13 \"sum\"\n  2:1-2:4 \"sum\\n\\u001b[2J\"\n"
       "<root>/lib/b.ts: 1 change\n  1:1-1:2 \"sum\"\n"
       "Would rename add to sum: 3 changes in 2 files; nothing changed (--dry-run).\n",
       "", 0},
      {"rename_refused_names_the_file", {"rename", "a.ts:1:10", "sum"}, "/rename", renameBody,
       refusal(R"({"error":"<root>/a.ts: unsaved changes in the editor; nothing was changed\nHint: save or undo the changes in the editor, then ask again"})"),
       "", hint("save or undo the changes in the editor, then ask again"), 1},
      {"rename_answer_cut_by_the_time_limit", {"rename", "a.ts:1:10", "sum"}, "/rename",
       renameBody, answer(R"({"ok":true,"note":"command fired but response timed out"})"), "",
       error("The editor did not finish in time; the edit may have been made in part."), 1},
      {"rename_needs_a_new_name", {"rename", "a.ts:1:10"}, "", nullptr, "", "", "NEW_NAME", 2},
      {"fix_list_of_a_line", {"fix", "a.ts:2"}, "/fix", {{"path", "<root>/a.ts"}, {"line", 2}},
       answer(R"({"ok":true,"path":"<root>/a.ts","language":"typescript","actions":[
         {"index":1,"title":"Remove unused","kind":"quickfix","preferred":true,"disabled":null,"fixes":["'x' is unused."]},
         {"index":2,"title":"Extract","kind":"refactor.extract","preferred":false,"disabled":"no selection","fixes":[]}]})"),
       "1. Remove unused  [quickfix, preferred]\n   fixes: 'x' is unused.\n"
       "2. Extract  [refactor.extract]  (cannot apply: no selection)\n",
       "", 0},
      {"fix_none_names_the_language", {"fix", "a.ts", "--kind", "source.fixAll"}, "/fix",
       {{"path", "<root>/a.ts"}, {"kind", "source.fixAll"}},
       answer(R"({"ok":true,"path":"<root>/a.ts","language":"typescript","actions":[]})"),
       "No code actions offered there (typescript).\n", "", 0},
      {"fix_apply_at_a_position", {"fix", "a.ts:2:1", "--apply", "Remove unused"}, "/fix",
       {{"path", "<root>/a.ts"}, {"line", 2}, {"column", 1}, {"apply", "Remove unused"}},
       answer(R"({"ok":true,"applied":true,"action":"Remove unused","changes":1,"files":[
         {"path":"<root>/a.ts","changes":1,"edits":[]},{"path":"/c.ts","changes":null,"edits":[]}]})"),
       "<root>/a.ts: 1 change\n/c.ts: changed by the action's command\n"
       "Applied \"Remove unused\": 1 change in 2 files, saved.\n",
       "", 0},
      {"fix_line_0", {"fix", "a.ts:0"}, "", nullptr, "", "", "lines and columns start at 1", 2},
      {"fix_missing_file", {"fix", "gone.ts:3"}, "", nullptr, "", "", error("no such file: gone.ts"), 2},
      {"format_nothing_to_change", {"format", "a.ts"}, "/format", {{"path", "<root>/a.ts"}},
       answer(R"({"ok":true,"applied":true,"changes":0,"files":[],"note":"no formatting changes: <root>/a.ts is formatted already, or no formatter serves typescript files"})"),
       "No formatting changes: <root>/a.ts is formatted already, or no formatter serves typescript files.\n", "", 0},
      {"rename_without_a_provider", {"rename", "a.ts:1:10", "sum"}, "/rename", renameBody,
       refusal(R"x({"error":"the editor has no rename for plaintext files (<root>/a.ts)"})x"), "",
       error("VS Code error: the editor has no rename for plaintext files (<root>/a.ts)"), 1},
  });
}

}  // namespace
}  // namespace tovi::testing
