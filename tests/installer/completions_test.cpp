// The completion scripts printed by `tovi-vscode completions SHELL`, loaded
// into real bash, zsh, fish and elvish and asked for candidates. PowerShell
// is not packaged for Debian: its script is checked by structure.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "app/command_tree.h"
#include "cli/argument_model.h"
#include "cli/command_tree.h"
#include "helpers.h"
#include "installer/completions.h"

namespace tovi::installer::testing {
namespace {

using tovi::testing::ProgramResult;
using tovi::testing::RunOptions;
using tovi::testing::runProgram;

// Empty lines are dropped because bash's printf '%s\n' prints one blank line for an empty
// COMPREPLY, which would otherwise count as a candidate.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream s(text);
  for (std::string line; std::getline(s, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// Looks in two fixed directories and not along PATH, so a shell installed elsewhere, such as in
// /usr/local/bin, counts as missing and its checks are left out.
bool hasShell(const std::string& shell) {
  return fs::exists("/usr/bin/" + shell) || fs::exists("/bin/" + shell);
}

// A stand-in for the program on PATH: completions ask it for the live
// windows' ids, which a real program would find in the registry.
const char* const kProgramStub =
    "#!/bin/sh\n"
    "[ \"$*\" = 'windows --ids' ] && printf 'wabc12\\nwxyz34\\n' && exit 0\n"
    "echo \"unexpected: $*\" >&2; exit 1\n";

// Reuses the program runner with the shell as the binary. Without a stub directory PATH is not set
// here, which suits scripts that are only loaded or asked for fixed things.
ProgramResult runShell(const std::string& shell, const std::vector<std::string>& args,
                       const fs::path& stubDir = {}) {
  RunOptions o;
  o.binary = "/usr/bin/" + shell;
  o.timeout = std::chrono::milliseconds(30000);
  // The stub's directory goes first so that a script calling tovi-vscode reaches the stub and not
  // an installed program. The old PATH stays behind it because the shell code needs ordinary
  // tools, such as sed in the bash test.
  if (!stubDir.empty()) {
    const char* path = std::getenv("PATH");
    o.env["PATH"] = stubDir.string() + ":" + (path ? path : "/usr/bin:/bin");
  }
  return runProgram(args, o);
}

// Gives each test a folder of its own holding the stub program and the saved scripts. A test saves
// a script with script(), loads it in a shell through complete(), and hands the printed candidates
// to expectCandidates().
class ShellCompletion : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path stub = dir_.write("bin/tovi-vscode", kProgramStub);
    // A freshly written file is not normally executable, and without this the shells could not run
    // the stub, so no window ids would be offered.
    fs::permissions(stub, fs::perms::owner_all);
    stubDir_ = stub.parent_path();
  }
  // For checks that may need live window ids; tests that do not need them call runShell directly.
  ProgramResult complete(const std::string& shell, const std::vector<std::string>& args) {
    return runShell(shell, args, stubDir_);
  }
  fs::path stubDir_;
  // The script as the program prints it, saved for the shell to load.
  fs::path script(const std::string& shell) {
    // The checks here are EXPECT and not ASSERT because a fatal assertion cannot be used in a
    // function that returns a value. A failed run therefore still saves whatever was printed.
    ProgramResult r = runProgram({"completions", shell});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return dir_.write("script." + shell, r.out);
  }
  tovi::testing::TempDir dir_;
};

// The words before the cursor, and what must and must not be offered.
struct Case {
  // A trailing space matters: it puts the cursor on a new, empty word, while "tovi-vscode ex" asks
  // to complete "ex". The tests paste the line between single quotes into shell code, so it must
  // not contain an apostrophe.
  std::string line;
  // These must all be present, but further candidates are accepted, so a new command does not
  // break a case unless it is listed in notOffered.
  std::vector<std::string> offered;
  std::vector<std::string> notOffered;
};

// One table serves the bash, zsh, fish and elvish tests, so each case has to hold in all four
// shells.
const std::vector<Case>& cases() {
  static const std::vector<Case> kCases = {
      {"tovi-vscode ",
       {"open", "extensions", "activity-bar", "font-size", "completions", "help"},
       {"show"}},
      {"tovi-vscode ex", {"extensions", "exec"}, {"open"}},
      {"tovi-vscode extensions ",
       {"search", "install", "list", "status", "update", "help"},
       {"open", "show"}},
      {"tovi-vscode terminal ", {"show", "hide", "toggle", "new"}, {"search"}},
      {"tovi-vscode activity-bar ", {"show", "hide", "toggle"}, {"new"}},
      {"tovi-vscode mode tty -", {"-c", "--command", "-n", "--name", "--help"}, {"--version"}},
      {"tovi-vscode font set --",
       {"--editor-family", "--prose-family", "--prose-code-family", "--editor-size",
        "--terminal-size", "--prose-size", "--prose-code-size"},
       {"--editor", "--json"}},
      {"tovi-vscode queue pull --max 5 --", {"--topic", "--peek"}, {"--payload"}},
      // A help text with an apostrophe must not end the shell's quoting.
      {"tovi-vscode theme set --", {"--window", "--help"}, {"--json"}},
      {"tovi-vscode completions ", {"bash", "elvish", "fish", "powershell", "zsh"}, {"open"}},
      {"tovi-vscode --", {"--help", "--version"}, {"--all"}},
      {"tovi-vscode queue help ", {"push", "pull", "status", "clear"}, {"help", "open"}},
      // --window stands before or after the command; its values are the live windows.
      {"tovi-vscode --window ", {"wabc12", "wxyz34"}, {"open"}},
      {"tovi-vscode health --window w", {"wabc12", "wxyz34"}, {"health"}},
      {"tovi-vscode queue pull --", {"--window", "--topic"}, {"--version"}},
      // Options with fixed values offer them.
      {"tovi-vscode diagnostics --severity ", {"error", "warning", "info", "hint"}, {"open"}},
      {"tovi-vscode diagnostics --wait 5 --fail-on w", {"warning"}, {"--json"}},
  };
  return kCases;
}

// Compares as a set: order and duplicates play no part. The checks are not fatal, so one run
// reports all missing and unexpected words of a case.
void expectCandidates(const Case& tc, const std::vector<std::string>& got) {
  std::set<std::string> set(got.begin(), got.end());
  for (const auto& w : tc.offered)
    EXPECT_TRUE(set.count(w)) << "missing " << w << " for '" << tc.line << "'";
  for (const auto& w : tc.notOffered)
    EXPECT_FALSE(set.count(w)) << "unexpected " << w << " for '" << tc.line << "'";
}

// Splits at whitespace only and knows no shell quoting, so a word in a case cannot contain a
// space.
std::vector<std::string> splitWords(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream s(line);
  for (std::string w; s >> w;) words.push_back(w);
  // Stream extraction swallows trailing blanks, so the empty word under the cursor is added by
  // hand: "tovi-vscode " gives two words, the second one empty.
  if (!line.empty() && line.back() == ' ') words.push_back("");
  return words;
}

// Reads the function's name out of the registration that the script made, so a script that
// registers nothing fails here. The function gets the command, the current word and the previous
// word, as bash would pass them. COMP_CWORD is the last index: for "tovi-vscode ex" it is 1.
TEST_F(ShellCompletion, Bash) {
  auto file = script("bash");
  for (const auto& tc : cases()) {
    SCOPED_TRACE(tc.line);
    std::string words;
    // Each word is quoted so that an empty last word remains an element of COMP_WORDS; unquoted it
    // would vanish and the cursor would fall on the word before it.
    for (const auto& w : splitWords(tc.line)) words += "'" + w + "' ";
    // Drive the registered function as bash's programmable completion does.
    ProgramResult r = complete(
        "bash",
        {"--norc", "-c",
         "source '" + file.string() +
             "'\n"
             "fn=$(complete -p tovi-vscode | sed -n 's/.*-F \\([^ ]*\\).*/\\1/p')\n"
             "COMP_WORDS=(" +
             words +
             ")\nCOMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
             "COMP_LINE='" +
             tc.line +
             "'\nCOMP_POINT=${#COMP_LINE}\n"
             "\"$fn\" tovi-vscode \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
             "printf '%s\\n' \"${COMPREPLY[@]}\""});
    ASSERT_EQ(r.status, 0) << r.err;
    expectCandidates(tc, lines(r.out));
  }
}

// The nosort option keeps the order the script gives, and the other two let bash fall back to its
// own completion when the function offers nothing. In the second run index 4 is the empty word
// after -c, the value of that option.
TEST_F(ShellCompletion, BashRegistrationAndFreeTextValues) {
  auto file = script("bash");
  ProgramResult r =
      runShell("bash", {"--norc", "-c", "source '" + file.string() + "'; complete -p tovi-vscode"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* opt : {"-o nosort", "-o bashdefault", "-o default"}) {
    EXPECT_NE(r.out.find(opt), std::string::npos) << r.out;
  }
  // After an option that takes free text, nothing is offered, so bash falls
  // back to its default (file names).
  r = runShell("bash", {"--norc", "-c",
                        "source '" + file.string() +
                            "'\n"
                            "COMP_WORDS=(tovi-vscode mode tty -c '')\nCOMP_CWORD=4\n"
                            "_tovi_vscode; echo \"n=${#COMPREPLY[@]}\""});
  EXPECT_EQ(r.out, "n=0\n");
}

// Completion in zsh works inside its line editor, so a separate capture script drives it. The line
// is passed as one argument, which keeps its trailing space, and -f leaves out the user's startup
// files.
TEST_F(ShellCompletion, Zsh) {
  if (!hasShell("zsh")) GTEST_SKIP() << "zsh is not installed";
  auto file = script("zsh");
  const std::string capture = std::string(TOVI_SOURCE_DIR) + "/tests/installer/zsh_capture.zsh";
  for (const auto& tc : cases()) {
    SCOPED_TRACE(tc.line);
    ProgramResult r = complete("zsh", {"-f", capture, file.string(), tc.line});
    ASSERT_EQ(r.status, 0) << r.err;
    expectCandidates(tc, lines(r.out));
  }
}

// fish can be asked directly: complete -C prints the candidates for a given command line, so no
// words or cursor position need to be set up.
TEST_F(ShellCompletion, Fish) {
  if (!hasShell("fish")) GTEST_SKIP() << "fish is not installed";
  auto file = script("fish");
  for (const auto& tc : cases()) {
    SCOPED_TRACE(tc.line);
    ProgramResult r = complete(
        "fish",
        {"--no-config", "-c", "source '" + file.string() + "'; complete -C '" + tc.line + "'"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> got;
    // fish prints a candidate, a tab and its description; only the part before the tab is
    // compared. Without a tab, find returns npos and the whole line is kept.
    for (const auto& l : lines(r.out)) got.push_back(l.substr(0, l.find('\t')));
    expectCandidates(tc, got);
  }
}

TEST_F(ShellCompletion, Elvish) {
  if (!hasShell("elvish")) GTEST_SKIP() << "elvish is not installed";
  auto file = script("elvish");
  for (const auto& tc : cases()) {
    SCOPED_TRACE(tc.line);
    std::string words;
    for (const auto& w : splitWords(tc.line)) words += "'" + w + "' ";
    // The edit: module exists only in an interactive session; the script is
    // run by the real interpreter against a stand-in with the same shape.
    ProgramResult r = complete("elvish", {"-norc", "-c",
                                          "var completion = (ns [&arg-completer= [&]])\n"
                                          "var edit = (ns [&completion:= $completion "
                                          "&complex-candidate~={|text &display=''| put $text}])\n"
                                          "eval (slurp < '" +
                                              file.string() +
                                              "') &ns=(ns [&edit:= $edit])\n"
                                              "$completion[arg-completer][tovi-vscode] " +
                                              words + " | each {|c| echo $c }"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The editor filters by the typed prefix; do the same here.
    const std::string prefix = splitWords(tc.line).back();
    std::vector<std::string> got;
    for (const auto& c : lines(r.out)) {
      // A match at position 0 means "starts with"; an empty prefix, from a line ending in a space,
      // keeps all candidates.
      if (c.rfind(prefix, 0) == 0) got.push_back(c);
    }
    expectCandidates(tc, got);
  }
}

// Walks the same command tree the script is made from and looks for each command's arm in the
// text, so a command added to the tree is checked without a change here.
TEST_F(ShellCompletion, PowerShellStructure) {
  ProgramResult r = runProgram({"completions", "powershell"});
  ASSERT_EQ(r.status, 0);
  const std::string& s = r.out;
  EXPECT_NE(s.find("Register-ArgumentCompleter -Native -CommandName 'tovi-vscode' -ScriptBlock {"),
            std::string::npos);
  EXPECT_NE(s.find("param($wordToComplete, $commandAst, $cursorPosition)"), std::string::npos);
  // Equal counts are a rough substitute for parsing the script. They also count characters inside
  // help texts, so a help text with a single unmatched bracket would fail this.
  EXPECT_EQ(std::count(s.begin(), s.end(), '{'), std::count(s.begin(), s.end(), '}'));
  EXPECT_EQ(std::count(s.begin(), s.end(), '('), std::count(s.begin(), s.end(), ')'));
  // An apostrophe inside a quoted text is written twice and so keeps the total even; an odd total
  // means a string was left open.
  EXPECT_EQ(std::count(s.begin(), s.end(), '\'') % 2, 0);
  // One switch arm per command path, offering its children and options.
  std::function<void(const cli::CommandNode&, std::string)> walk =
      [&](const cli::CommandNode& node, std::string key) {
        // The key joins the command path with semicolons, as in "tovi-vscode;queue;pull". The
        // indentation and the line end are part of the search, so a change to the script's layout
        // must be made here too.
        const std::string arm = "        '" + key + "' {\n";
        auto at = s.find(arm);
        // Must be fatal, since substr would throw for a position of npos. It leaves only this call
        // of the lambda, so the walk goes on with the other commands.
        ASSERT_NE(at, std::string::npos) << key;
        const std::string body = s.substr(at, s.find("            break\n", at) - at);
        for (const auto& sub : node.subcommands) {
          EXPECT_NE(body.find("new('" + sub.name + "', '" + sub.name +
                              "', [CompletionResultType]::ParameterValue"),
                    std::string::npos)
              << key << " " << sub.name;
          walk(sub, key + ";" + sub.name);
        }
        for (const auto& arg : node.arguments) {
          // Positional arguments have no option name to look for; of an option, only the long name
          // is checked.
          if (!arg.positional()) {
            EXPECT_NE(body.find("'--" + arg.longName + "'"), std::string::npos) << key;
          }
        }
      };
  walk(app::commandTree(), "tovi-vscode");
  // Help texts with quotes are doubled, as PowerShell's single quotes need.
  EXPECT_NE(s.find("'Query or refresh the container''s Tovi api key (/var/run/tovi/api-key)'"),
            std::string::npos);
}

// The printed script must equal the generated one byte for byte, which ties the program's output
// to the tree that the other tests walk. An unknown shell gives no script from the library and
// status 2 from the program.
TEST_F(ShellCompletion, EveryShellGetsAScriptFromTheSameTree) {
  for (const auto& shell : cli::shells()) {
    SCOPED_TRACE(shell);
    ProgramResult r = runProgram({"completions", shell});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, *completionScript(app::commandTree(), shell, "tovi-vscode"));
    EXPECT_NE(r.out.find("activity-bar"), std::string::npos);
  }
  EXPECT_EQ(completionScript(app::commandTree(), "tcsh", "tovi-vscode"), std::nullopt);
  EXPECT_EQ(runProgram({"completions", "tcsh"}).status, 2);
}

// Each way a value completes, after an option and as a positional, in a
// small tree of its own, asked of each real shell in a folder with a
// subfolder and a file that share a prefix.
cli::CommandNode everyWayTree() {
  using cli::ArgKind;
  auto live = [](cli::Argument a) {
    // These are the arguments the script passes to the program to get the values. They must match
    // the one call the stub answers; for anything else it prints no ids and exits with 1.
    a.valuesFrom = {"windows", "--ids"};
    return a;
  };
  // A leaf needs a function that builds its command, but this tree is only turned into scripts and
  // no command line is parsed with it.
  auto make = [](const cli::Values&) -> cli::CommandValue { throw cli::ConversionError("unused"); };
  auto one = [&](const std::string& name, cli::Argument a) {
    return cli::leaf(cli::Effect::Local, name, name, {std::move(a)}, make);
  };
  // Each way appears twice, as an option of "pick" and as the positional of a command of its own,
  // because scripts may complete the two by different code.
  return cli::group(
      "tovi-vscode", "",
      {cli::leaf(cli::Effect::Local, "pick", "Options",
                 {cli::choosing(cli::option("fixed", "F", ArgKind::Text, "A colour"),
                                {"red", "green"}),
                  live(cli::option("live", "L", ArgKind::Text, "A window")),
                  cli::option("dir", "D", ArgKind::Directory, "A folder"),
                  cli::option("file", "F", ArgKind::Text, "A file")},
                 make),
       one("fixed", cli::choosing(cli::positional("v", "V", true, ""), {"red", "green"})),
       one("live", live(cli::positional("v", "V", true, ""))),
       one("dir", cli::positional("v", "V", true, "", ArgKind::Directory)),
       one("file", cli::positional("v", "V", true, ""))});
}

// Like Case, with a mark for lines whose answer comes from the shell's own file completion.
struct WayCase {
  std::string line;
  std::vector<std::string> offered;
  std::vector<std::string> notOffered;
  // Where the shell's own completion offers files, bash (readline's default)
  // and elvish (none) are left out.
  bool filesOnly = false;
};

// The prefix "al" fits both the folder and the file, so a directory argument must offer alpha-dir
// and leave out alpha-file, which shows that the kind is respected and not just the prefix.
const std::vector<WayCase>& wayCases() {
  static const std::vector<WayCase> kCases = {
      {"tovi-vscode pick --fixed ", {"red", "green"}, {"alpha-dir", "--live"}},
      {"tovi-vscode pick --live ", {"wabc12", "wxyz34"}, {"red", "--live"}},
      {"tovi-vscode pick --dir al", {"alpha-dir"}, {"alpha-file"}},
      {"tovi-vscode pick --file al", {"alpha-file"}, {"red"}, true},
      {"tovi-vscode fixed ", {"red", "green"}, {"alpha-dir"}},
      {"tovi-vscode live ", {"wabc12", "wxyz34"}, {"alpha-dir"}},
      {"tovi-vscode dir al", {"alpha-dir"}, {"alpha-file"}},
      {"tovi-vscode file al", {"alpha-file"}, {}, true},
  };
  return kCases;
}

// Adds a working folder with known contents and loads scripts made from everyWayTree() in place of
// the program's own tree.
class CompletionModel : public ShellCompletion {
 protected:
  void SetUp() override {
    // The base must run first: it writes the stub and sets stubDir_, which inWork() puts on PATH.
    ShellCompletion::SetUp();
    work_ = dir_.path() / "work";
    fs::create_directories(work_ / "alpha-dir");
    writeFile(work_ / "alpha-file", "");
  }
  // Calls the generator directly, as the program can print scripts only for its own tree. The
  // program name stays the same so that the stub still answers for it.
  fs::path fixtureScript(const std::string& shell) {
    return dir_.write("way." + shell, *completionScript(everyWayTree(), shell, "tovi-vscode"));
  }
  // Like runShell, but started in the working folder, because relative names such as "al" are
  // completed from the current directory.
  ProgramResult inWork(const std::string& shell, const std::vector<std::string>& args) {
    RunOptions o;
    o.binary = "/usr/bin/" + shell;
    o.cwd = work_.string();
    const char* path = std::getenv("PATH");
    o.env["PATH"] = stubDir_.string() + ":" + (path ? path : "/usr/bin:/bin");
    return runProgram(args, o);
  }
  // Candidates as the shell shows them: a folder's trailing slash taken off.
  static std::vector<std::string> names(const std::vector<std::string>& got) {
    std::vector<std::string> out;
    for (std::string c : got) {
      // Shells differ in whether they show a folder as "alpha-dir" or "alpha-dir/"; both must
      // match the table. The size check keeps a lone "/" from becoming empty.
      if (c.size() > 1 && c.back() == '/') c.pop_back();
      out.push_back(c);
    }
    return out;
  }
  void expect(const WayCase& tc, const std::vector<std::string>& got) {
    expectCandidates({tc.line, tc.offered, tc.notOffered}, names(got));
  }
  fs::path work_;
};

TEST_F(CompletionModel, EveryWayOfCompletingInEveryShell) {
  const std::string capture = std::string(TOVI_SOURCE_DIR) + "/tests/installer/zsh_capture.zsh";
  for (const std::string shell : {"bash", "zsh", "fish", "elvish"}) {
    // Moves on to the next shell where the other tests skip: a skip would end the test before the
    // remaining shells had their turn.
    if (!hasShell(shell)) continue;
    const fs::path file = fixtureScript(shell);
    for (const auto& tc : wayCases()) {
      // File names in these cases come from the shell's own fallback, which does not run when the
      // bash function or the elvish completer is called directly.
      if (tc.filesOnly && (shell == "bash" || shell == "elvish")) continue;
      SCOPED_TRACE(shell + ": " + tc.line);
      std::string words;
      for (const auto& w : splitWords(tc.line)) words += "'" + w + "' ";
      ProgramResult r;
      std::vector<std::string> got;
      if (shell == "bash") {
        r = inWork("bash", {"--norc", "-c",
                            "source '" + file.string() + "'\nCOMP_WORDS=(" + words +
                                ")\nCOMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
                                "_tovi_vscode 2>/dev/null\nprintf '%s\\n' \"${COMPREPLY[@]}\""});
        got = lines(r.out);
      } else if (shell == "zsh") {
        r = inWork("zsh", {"-f", capture, file.string(), tc.line});
        got = lines(r.out);
      } else if (shell == "fish") {
        r = inWork("fish", {"--no-config", "-c",
                            "source '" + file.string() + "'; complete -C '" + tc.line + "'"});
        for (const auto& l : lines(r.out)) got.push_back(l.substr(0, l.find('\t')));
      } else {
        r = inWork("elvish", {"-norc", "-c",
                              "var completion = (ns [&arg-completer= [&]])\n"
                              "var edit = (ns [&completion:= $completion "
                              "&complex-candidate~={|text &display=''| put $text}])\n"
                              "eval (slurp < '" +
                                  file.string() +
                                  "') &ns=(ns [&edit:= $edit])\n"
                                  "$completion[arg-completer][tovi-vscode] " +
                                  words + " | each {|c| echo $c }"});
        const std::string prefix = splitWords(tc.line).back();
        for (const auto& c : lines(r.out)) {
          // As in the Elvish test, the completer returns candidates regardless of the typed
          // prefix, so the filtering is done here.
          if (c.rfind(prefix, 0) == 0) got.push_back(c);
        }
      }
      ASSERT_EQ(r.status, 0) << r.err;
      expect(tc, got);
    }
  }
}

// Elvish and PowerShell complete a value by the option's name alone,
// wherever it stands: one name must complete alike everywhere.
TEST_F(CompletionModel, AnOptionNameCompletesAlikeEverywhere) {
  // Maps an option's long name to the command path where it was first met and to its model there,
  // so that a failure can name both places.
  std::map<std::string, std::pair<std::string, cli::ArgumentModel>> seen;
  std::function<void(const cli::CommandNode&, std::string)> walk = [&](const cli::CommandNode& node,
                                                                      std::string where) {
    for (const auto& a : node.arguments) {
      if (a.positional()) continue;
      const auto model = cli::modelOf(a);
      // emplace leaves an existing entry alone, so the first use stays the reference and each
      // later use of the name is compared with it.
      auto [it, added] = seen.emplace(a.longName, std::make_pair(where, model));
      const cli::ArgumentModel& first = it->second.second;
      // A first use has nothing to compare with and passes. Later ones must agree in the way of
      // completing, the fixed values and the command that lists values.
      EXPECT_TRUE(added || (first.completes == model.completes && first.values == model.values &&
                            first.command == model.command))
          << "--" << a.longName << " completes differently in '" << where << "' and '"
          << it->second.first << "'";
    }
    for (const auto& sub : node.subcommands) walk(sub, where + " " + sub.name);
  };
  walk(app::commandTree(), "tovi-vscode");
}

}  // namespace
}  // namespace tovi::installer::testing
