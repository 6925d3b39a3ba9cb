/*
 * Holds the command-line parser to its contract: a line becomes a typed command value, a usage
 * error with status 2, or help and version text with status 0. Tables of rows drive the value and
 * refusal suites, each row running as its own test case. Lines go through app::parseCommandLine,
 * which builds only the top-level command it needs, and some are parsed again with
 * parseWithWholeTree, whose outcome must be equal. A last group works from the tree instead of a
 * table: it makes a line for each node, so a new command is parsed even before it has a row here.
 */
#include "cli/parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/command_tree.h"
#include "cli/command_tree.h"
#include "commands/ask.h"
#include "commands/claude.h"
#include "commands/container.h"
#include "commands/exec.h"
#include "commands/extensions.h"
#include "commands/files.h"
#include "commands/health.h"
#include "commands/knowledge.h"
#include "commands/layout.h"
#include "commands/queue.h"
#include "commands/settings.h"
#include "commands/window.h"
#include "commands/windows.h"
#include "installer/completions.h"
#include "installer/install.h"

namespace tovi::cli {
namespace {

using namespace commands;
using installer::Completions;
using installer::Install;
using Args = std::vector<std::string>;

// The expected side is a CommandValue, which can hold any command's options struct, so one table
// serves all commands. The words leave out the program's name.
struct Parsed {
  Args args;
  CommandValue expected;
};

// Holds no state of its own. Each TEST_P on it runs once per row, so a new row is checked both for
// its value and against the whole tree.
class ParsesTo : public ::testing::TestWithParam<Parsed> {};

TEST_P(ParsesTo, CommandValue) {
  const auto& row = GetParam();
  auto outcome = app::parseCommandLine(row.args);
  ASSERT_TRUE(outcome.command.has_value()) << outcome.err;
  // The types are compared apart from the values because the equality below can only report false,
  // while this line also tells that the wrong options struct was made.
  EXPECT_EQ(outcome.command->type(), row.expected.type());
  EXPECT_TRUE(*outcome.command == row.expected);
  // A parsed command leaves nothing to print and no error status, so the caller can run it without
  // looking at the texts.
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
}

// A command line is parsed with only its top-level command built; the whole
// tree must read it the same way.
TEST_P(ParsesTo, SameAsWithTheWholeTree) {
  const auto& row = GetParam();
  // Asks only that both ways agree, errors and texts included as far as the outcome's == compares
  // them. What the value must be is the other test's business.
  EXPECT_TRUE(parseWithWholeTree(app::commandTree(), row.args) == app::parseCommandLine(row.args)) << ::testing::PrintToString(row.args);
}

// Since one top-level command is built per line, the choice of which one must not be misled by
// later words that are also command names. The lines put such names in a positional, after an
// option, after "--" and below a subcommand.
TEST(Parse, OtherTopLevelNamesAreWordsOfTheCommand) {
  const std::vector<Args> lines = {
      {"exec", "health"}, {"notify", "exec"}, {"--window", "exec", "health"},
      {"open", "--", "health"}, {"queue", "push", "windows"}, {"exec", "--", "help"},
  };
  for (const Args& args : lines) {
    const ParseOutcome alone = app::parseCommandLine(args);
    // Without this check two equal refusals would pass the comparison that follows.
    EXPECT_TRUE(alone.command.has_value()) << ::testing::PrintToString(args) << alone.err;
    EXPECT_TRUE(parseWithWholeTree(app::commandTree(), args) == alone) << ::testing::PrintToString(args);
  }
}

// The largest --timeout that fits, 2^64 - 1. The refused rows hold the next number up,
// 18446744073709551616, so together they pin the overflow edge.
constexpr std::uint64_t kMaxU64 = 18446744073709551615ULL;

INSTANTIATE_TEST_SUITE_P(
    EveryCommand, ParsesTo,
    ::testing::Values(
        Parsed{{"open", "src/main.cpp"}, Open{"src/main.cpp"}}, Parsed{{"open", ""}, Open{""}},
        Parsed{{"open", "a:1", "--line", "3", "--column=2"}, Open{"a:1", 3, 2}},
        // A repeatable option: one value each time, all kept in order.
        Parsed{{"queue", "pull", "--type", "b", "--type=a", "--max", "2"}, QueuePull{{}, 2, false, {}, {"b", "a"}}},
        // Positionals taking many words, required or not, also after "--" (how MCP calls pass them).
        Parsed{{"diagnostics"}, Diagnostics{}},
        Parsed{{"diagnostics", "--wait", "5", "--", "a.ts", "-b.ts"}, Diagnostics{{"a.ts", "-b.ts"}, {}, {}, 5}},
        Parsed{{"ask", "pick", "--", "a", "-b"}, AskPick{{"a", "-b"}}},
        Parsed{{"reveal", "/w"}, Reveal{"/w"}},
        Parsed{{"preview", "README.md"}, Preview{"README.md"}},
        Parsed{{"extensions", "search", "markdown"}, ExtensionsSearch{"markdown"}},
        Parsed{{"extensions", "install", "a.b"}, ExtensionsInstall{"a.b"}},
        Parsed{{"extensions", "list"}, ExtensionsList{false}},
        Parsed{{"extensions", "list", "--all"}, ExtensionsList{true}},
        Parsed{{"extensions", "status", "a.b", "--latest"}, ExtensionsStatus{"a.b", true}},
        Parsed{{"extensions", "update"}, ExtensionsUpdate{}},
        Parsed{{"extensions", "update", "a.b"}, ExtensionsUpdate{"a.b"}},
        Parsed{{"claude", "new"}, ClaudeNew{}}, Parsed{{"claude", "context"}, ClaudeContext{}},
        Parsed{{"claude", "context", "--json", "--session=abc"}, ClaudeContext{true, "abc"}},
        Parsed{{"mode", "claudecode"}, ModeClaudeCode{}},
        Parsed{{"mode", "claudetty"}, ModeClaudeTty{}}, Parsed{{"mode", "tty"}, ModeTty{}},
        Parsed{{"mode", "tty", "-c", "htop", "-n", "Top"}, ModeTty{"htop", "Top"}},
        Parsed{{"mode", "tty", "--command=htop", "--name", "Top"}, ModeTty{"htop", "Top"}},
        Parsed{{"mode", "tty", "-n", "Monitor"}, ModeTty{std::nullopt, "Monitor"}},
        // A value after "=" is taken as it stands, the empty text included.
        Parsed{{"mode", "tty", "-c=htop", "-n=Top"}, ModeTty{"htop", "Top"}},
        Parsed{{"mode", "tty", "--command=", "-n="}, ModeTty{"", ""}},
        Parsed{{"exec", "--cwd=", "ls"}, Exec{"ls", "", {}, false}},
        Parsed{{"notify", "hi", "--level="}, Notify{"hi", ""}},
        Parsed{{"exec", "--", "--cwd="}, Exec{"--cwd=", {}, {}, false}},
        Parsed{{"mode", "reset"}, ModeReset{}}, Parsed{{"sidebar", "show"}, Sidebar{Action::Show}},
        Parsed{{"panel", "hide"}, Panel{Action::Hide}},
        Parsed{{"terminal", "new"}, Terminal{Action::New}},
        Parsed{{"terminal", "toggle"}, Terminal{Action::Toggle}},
        Parsed{{"activity-bar", "toggle"}, ActivityBar{Action::Toggle}},
        Parsed{{"reload"}, Reload{}}, Parsed{{"command", "x.y"}, Command{"x.y", std::nullopt}},
        Parsed{{"command", "x.y", "--args", "[1]"}, Command{"x.y", "[1]"}},
        Parsed{{"notify", "hi"}, Notify{"hi", "info"}},
        Parsed{{"notify", "hi", "--level", "loud"}, Notify{"hi", "loud"}},
        // A positional that happens to be a command name is still a value.
        Parsed{{"notify", "open"}, Notify{"open", "info"}},
        Parsed{{"config", "get", "editor.fontSize"}, ConfigGet{"editor.fontSize"}},
        Parsed{{"config", "set", "k", "Tovi Dark"}, ConfigSet{"k", "Tovi Dark"}},
        Parsed{{"theme", "get"}, ThemeGet{}},
        Parsed{{"theme", "set", "Tovi Dark"}, ThemeSet{"Tovi Dark"}},
        Parsed{{"font", "get"}, FontGet{}},
        Parsed{{"font", "set", "--editor-family", "Mono", "--prose-code-size", "1e1"},
               FontSet{.editorFamily = "Mono", .proseCodeSize = 10.0}},
        Parsed{{"font-size", "get"}, FontSizeGet{}},
        Parsed{{"font-size", "set", "--editor", "13.5"}, FontSizeSet{.editor = 13.5}},
        Parsed{{"font-size", "set", "--prose-code=12", "--terminal", "14"},
               FontSizeSet{.terminal = 14.0, .proseCode = 12.0}},
        Parsed{{"exec", "ls"}, Exec{"ls", {}, {}, false}},
        Parsed{{"exec", "--timeout", "0", "ls"}, Exec{"ls", {}, 0, false}},
        Parsed{{"exec", "ls", "--json", "--cwd", "/tmp", "--timeout=18446744073709551615"},
               Exec{"ls", "/tmp", kMaxU64, true}},
        Parsed{{"exec", "--", "-x"}, Exec{"-x", {}, {}, false}},
        Parsed{{"queue", "push", "login"}, QueuePush{"login", "event", {}, {}}},
        Parsed{{"queue", "push", "login", "--type", "t", "--payload", "{}", "--ttl", "600"},
               QueuePush{"login", "t", "{}", 600}},
        Parsed{{"queue", "pull"}, QueuePull{{}, 50, false}},
        Parsed{{"queue", "pull", "--peek", "--topic", "login", "--max", "5"},
               QueuePull{"login", 5, true}},
        Parsed{{"queue", "status"}, QueueStatus{}}, Parsed{{"queue", "clear"}, QueueClear{}},
        Parsed{{"queue", "clear", "--topic", "x"}, QueueClear{"x"}},
        Parsed{{"container"}, Container{}}, Parsed{{"apikey", "status"}, ApikeyStatus{}},
        Parsed{{"apikey", "set", "--stdin"}, ApikeySet{{}, true}},
        Parsed{{"apikey", "set", "k1"}, ApikeySet{"k1", false}}, Parsed{{"install"}, Install{}},
        Parsed{{"health"}, Health{}}, Parsed{{"completions", "bash"}, Completions{Shell::Bash}},
        Parsed{{"completions", "elvish"}, Completions{Shell::Elvish}},
        Parsed{{"completions", "powershell"}, Completions{Shell::Powershell}},
        Parsed{{"completions", "zsh"}, Completions{Shell::Zsh}},
        Parsed{{"completions", "fish"}, Completions{Shell::Fish}}));

// Infinity and NaN pass the parser as numbers. NaN equals nothing, itself included, so it cannot
// be checked by comparing with an expected struct as the table does; both are tested by their
// class instead.
TEST(Parse, NumbersReadAsStrtodDoes) {
  auto inf = app::parseCommandLine({"font-size", "set", "--editor", "inf"});
  ASSERT_TRUE(inf.command);
  EXPECT_TRUE(std::isinf(*inf.command->as<FontSizeSet>()->editor));
  auto nan = app::parseCommandLine({"font", "set", "--prose-size", "nan"});
  ASSERT_TRUE(nan.command);
  EXPECT_TRUE(std::isnan(*nan.command->as<FontSet>()->proseSize));
}

// A row gives only a part of the message, usually the offending word or the missing argument's
// name, so the rest of the wording can change without touching the table.
struct Refused {
  Args args;
  std::string errHas;  // part of the message on standard error
};

// A separate fixture from ParsesTo because its rows have another type, and a parameterized fixture
// takes one.
class RefusedWithStatus2 : public ::testing::TestWithParam<Refused> {};

// A refusal must leave standard output empty, so that a caller reading the command's output never
// takes an error message for a result.
TEST_P(RefusedWithStatus2, UsageError) {
  const auto& row = GetParam();
  auto outcome = app::parseCommandLine(row.args);
  EXPECT_FALSE(outcome.command.has_value());
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_NE(outcome.err.find(row.errHas), std::string::npos) << outcome.err;
}

// Unsigned options take plain decimal digits only: a sign, "0x10", "1e3" and "1.5" are all
// refused, though a font size may be written "1e1". Some rows are well formed word by word and
// fail on a rule between arguments or on a range, such as --column without --line, or a line
// number of 0.
INSTANTIATE_TEST_SUITE_P(
    BadCommandLines, RefusedWithStatus2,
    ::testing::Values(
        Refused{{"frobnicate"}, "frobnicate"}, Refused{{"--frob"}, "--frob"},
        Refused{{"open"}, "PATH"}, Refused{{"open", "a", "b"}, "b"},
        Refused{{"open", "--nope", "a"}, "--nope"}, Refused{{"queue", "foo"}, "foo"},
        Refused{{"open", "a", "--column", "2"}, "--column needs --line"},
        Refused{{"open", "a", "--line", "0"}, "start at 1"},
        Refused{{"queue", "pull", "--max", "-1"}, "-1"},
        Refused{{"queue", "pull", "--max", "0x10"}, "0x10"},
        Refused{{"queue", "pull", "--max", "+5"}, "+5"},
        Refused{{"queue", "pull", "--max", ""}, "--max"},
        Refused{{"queue", "pull", "--max="}, "--max"},
        Refused{{"queue", "pull", "--max", "18446744073709551616"}, "18446744073709551616"},
        Refused{{"queue", "push", "t", "--ttl", "1e3"}, "1e3"},
        Refused{{"exec", "--timeout", "1.5", "ls"}, "1.5"},
        Refused{{"font-size", "set", "--editor", "big"}, "big"},
        Refused{{"font-size", "set", "--editor", "14px"}, "14px"},
        Refused{{"completions", "tcsh"}, "bash, elvish, fish, powershell, zsh"},
        Refused{{"completions"}, "SHELL"},
        // Only the root takes --version.
        Refused{{"open", "x", "--version"}, "--version"}, Refused{{"exec", "--json"}, "COMMAND"},
        Refused{{"exec", "ls", "--json=false"}, "json"}, Refused{{"help", "nope"}, "nope"},
        Refused{{"help", "open", "help"}, "help"}, Refused{{"help", "queue", "push", "x"}, "x"},
        Refused{{"notify", "x", "--level"}, "--level"},
        Refused{{"mode", "tty", "-c", "a", "-c", "b"}, "-c"},
        Refused{{"ask", "confirm", "x", "--timeout", "0"}, "--timeout must be 1 to 86400 seconds"},
        Refused{{"ask", "pick"}, "ITEM is required"},
        Refused{{"review", "f"}, "--proposed is required"},
        Refused{{"events", "status", "save"}, "events status takes no kinds"},
        Refused{{"events", "off", "--all-files"}, "--all-files goes with on"},
        Refused{{"events", "on", "typing"},
                "'typing': possible values are save, active, problems, terminal-exit, task-end, debug, terminal-command"},
        // Text must be UTF-8; the message shows it repaired.
        Refused{{"open", "bad\xff"}, "bad\xEF\xBF\xBD"},
        Refused{{"config", "set", "k", "\xc3"}, "UTF-8"},
        Refused{{"mode", "tty", "--name", "\xed\xa0\x80"}, "UTF-8"},
        Refused{{"\xfe"}, "\xEF\xBF\xBD"}));

// The same help that --help prints to standard output with status 0 is an error here, since
// nothing was asked for. The second search shows that the commands are listed, not just the
// introduction.
TEST(Parse, NoArgumentsShowsRootHelpOnStderr) {
  auto outcome = app::parseCommandLine({});
  EXPECT_FALSE(outcome.command);
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_NE(outcome.err.find("Control VS Code from Docker processes"), std::string::npos);
  EXPECT_NE(outcome.err.find("completions"), std::string::npos);
}

TEST(Parse, CommandWithoutSubcommandShowsItsHelpOnStderr) {
  for (const char* parent : {"queue", "sidebar", "extensions", "apikey", "font-size"}) {
    auto outcome = app::parseCommandLine({parent});
    EXPECT_FALSE(outcome.command) << parent;
    EXPECT_EQ(outcome.status, 2) << parent;
    EXPECT_EQ(outcome.out, "") << parent;
    EXPECT_NE(outcome.err.find(std::string("tovi-vscode ") + parent), std::string::npos)
        << outcome.err;
  }
  // The last line says what is missing.
  const std::string err = app::parseCommandLine({"sidebar"}).err;
  // Cuts the text at its last blank line and compares all that follows, so the error must come
  // after the help and end the output. If there were no blank line, rfind would give npos and
  // substr would throw.
  EXPECT_EQ(err.substr(err.rfind("\n\n")),
            "\n\nerror: tovi-vscode sidebar needs a subcommand: show, hide, toggle\n");
}

TEST(Parse, HelpAndVersionGoToStdoutWithStatus0) {
  struct Row {
    Args args;
    std::string outHas;
  };
  // The three ways to ask are covered: "help exec", "exec --help" and, below a parent, "queue help
  // pull". Timeouts, defaults and descriptions are matched as printed, so rewording a help text
  // means changing its row.
  const Row rows[] = {
      {{"--version"}, "tovi-vscode 1.1.11\n"},
      {{"-V"}, "tovi-vscode 1.1.11\n"},
      {{"--help"}, "Control VS Code from Docker processes"},
      {{"help"}, "Control VS Code from Docker processes"},
      {{"help", "exec"}, "Timeout in seconds (default 300 streaming, 120 buffered)"},
      {{"exec", "--help"}, "Timeout in seconds (default 300 streaming, 120 buffered)"},
      {{"exec", "-h"}, "Buffered mode: wait for completion, print JSON result"},
      {{"help", "queue", "push"}, "Expire after this many seconds if never pulled"},
      {{"queue", "help", "pull"}, "Max events to pull"},
      {{"queue", "pull", "--help"}, "Read without consuming"},
      {{"queue", "help"}, "Clear all events, or one topic with --topic"},
      {{"help", "help"}, "The subcommand whose help to print"},
      {{"queue", "help", "help"}, "tovi-vscode queue help"},
      {{"theme", "set", "-h"}, "Theme id or label from 'tovi-vscode theme get'"},
      // Help wins over a missing required value.
      {{"open", "--help"}, "File to open"},
  };
  for (const auto& row : rows) {
    auto outcome = app::parseCommandLine(row.args);
    EXPECT_FALSE(outcome.command);
    EXPECT_EQ(outcome.status, 0) << row.args[0];
    EXPECT_EQ(outcome.err, "");
    EXPECT_NE(outcome.out.find(row.outHas), std::string::npos) << outcome.out;
  }
  // The rows accept extra text around the part they look for; this demands the version line and
  // nothing else.
  EXPECT_EQ(app::parseCommandLine({"--version"}).out, "tovi-vscode 1.1.11\n");
}

// Gives a word that the argument's kind accepts, so a generated line is not refused for its form.
// A new kind falls to "x"; one that checks its text needs a case of its own here.
std::string sampleValue(ArgKind kind) {
  switch (kind) {
    case ArgKind::Shell: return "bash";
    case ArgKind::Position: return "x:1:1";
    case ArgKind::Unsigned:
    case ArgKind::Number: return "1";
    default: return "x";
  }
}

// The leaf's command line with its required arguments only, or with every
// argument given (flags set), so that each id its factory reads is read.
Args leafLine(const CommandNode& leaf, Args path, bool everyArgument) {
  // The path is the function's own copy, so the caller can use the same one for both of its lines.
  Args args = std::move(path);
  for (const auto& a : leaf.arguments) {
    if (!a.required && !everyArgument) continue;
    // An option is its long name followed by the value as a separate word, a positional is the
    // value alone, and a flag is the name alone. For exec the required arguments make "exec x";
    // with every argument the line also has a bare "--json".
    if (!a.positional()) args.push_back("--" + a.longName);
    if (a.kind != ArgKind::Flag) args.push_back(sampleValue(a.kind));
  }
  return args;
}

// Every node of the tree parses: leaves with their required values, parents
// with --help. With every argument given a leaf may refuse a combination, but
// its factory must never read an id it does not declare (UndeclaredArgument).
void parseEveryNode(const CommandNode& node, Args path) {
  if (node.hasSubcommands()) {
    Args help = path;
    help.push_back("--help");
    auto outcome = app::parseCommandLine(help);
    EXPECT_EQ(outcome.status, 0) << ::testing::PrintToString(help);
    for (const auto& sub : node.subcommands) {
      // Each child extends a fresh copy of the path; appending to the shared one would leave the
      // earlier siblings' names in front of the later ones.
      Args next = path;
      next.push_back(sub.name);
      parseEveryNode(sub, next);
    }
    return;
  }
  // The short line comes first and must succeed. The full line makes the factory meet given values
  // where it met absent ones, which can lead it to ids it had not read before.
  for (bool every : {false, true}) {
    const Args args = leafLine(node, path, every);
    try {
      auto outcome = app::parseCommandLine(args);
      if (!every) {
        EXPECT_TRUE(outcome.command.has_value()) << ::testing::PrintToString(args) << outcome.err;
      }
    } catch (const UndeclaredArgument& e) {
      // Recorded as a failure instead of letting the exception out, so the message shows the line
      // that caused it and the walk goes on to the remaining nodes.
      ADD_FAILURE() << ::testing::PrintToString(args) << ": " << e.what();
    }
  }
}

// A misspelt id ("jsno") in a factory is a fault of the program, whichever
// accessor reads it; a declared id that was not given reads as absent.
TEST(Values, UndeclaredIdsThrowFromEveryAccessor) {
  // The constructor takes the declared ids, then the single values as text, the flags that are
  // set, and the lists. All three ids are declared, and each is given in a different one of these
  // groups.
  const Values v({"json", "max", "items"}, {{"max", "3"}}, {"json"}, {{"items", {"a"}}});
  EXPECT_TRUE(v.flag("json"));
  EXPECT_EQ(v.optUnsigned("max"), 3u);
  EXPECT_EQ(v.list("items"), std::vector<std::string>{"a"});
  // Asking a set flag for its text is not a fault: the id is declared and has no text, so it reads
  // as absent. Only an id missing from the declared list throws.
  EXPECT_FALSE(v.optText("json").has_value());
  EXPECT_THROW(v.flag("jsno"), UndeclaredArgument);
  EXPECT_THROW(v.optText("jsno"), UndeclaredArgument);
  EXPECT_THROW(v.text("jsno"), UndeclaredArgument);
  EXPECT_THROW(v.optUnsigned("jsno"), UndeclaredArgument);
  EXPECT_THROW(v.unsignedValue("jsno"), UndeclaredArgument);
  EXPECT_THROW(v.optNumber("jsno"), UndeclaredArgument);
  EXPECT_THROW(v.list("jsno"), UndeclaredArgument);
}

// Starts with an empty path, so the first line tried is "--help" alone for the root, and each
// level below adds its name.
TEST(Parse, EveryCommandOfTheTreeParses) {
  parseEveryNode(app::commandTree(), {});
}

}  // namespace
}  // namespace tovi::cli
