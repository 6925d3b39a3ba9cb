#include "base/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>


namespace tovi {
namespace {

using nlohmann::json;

TEST(FormatJson, IndentsSortsAndEndsWithNewline) {
  struct Row {
    json value;
    std::string text;
  };
  const Row rows[] = {
      {json::parse(R"({"ok":true,"value":1,"key":"k"})"),
       "{\n  \"key\": \"k\",\n  \"ok\": true,\n  \"value\": 1\n}\n"},
      {json::parse(R"({"a":[]})"), "{\n  \"a\": []\n}\n"},
      {json::object(), "{}\n"},
      {json::array(), "[]\n"},
      {json::parse(R"([1,{"b":{}}])"), "[\n  1,\n  {\n    \"b\": {}\n  }\n]\n"},
      // Byte-wise key order: upper case before lower case.
      {json::parse(R"({"b":1,"B":2,"a":3})"), "{\n  \"B\": 2,\n  \"a\": 3,\n  \"b\": 1\n}\n"},
      {json::parse(R"({"s":"é \"q\" \\ \u0001"})"),
       "{\n  \"s\": \"é \\\"q\\\" \\\\ \\u0001\"\n}\n"},
      {json::parse("13.5"), "13.5\n"},
      {json::parse("0.1"), "0.1\n"},
      {json::parse("-7"), "-7\n"},
      {json(nullptr), "null\n"},
      // Text that is not UTF-8 is repaired, never thrown on.
      {json(std::string("a\xff")), "\"a\xEF\xBF\xBD\"\n"},
      // C1 controls (U+009B is CSI) escaped like C0 ones; U+00A0 is not one.
      {json::parse(R"({"\u0085k":"\u009b2J \u00a0"})"),
       "{\n  \"\\u0085k\": \"\\u009b2J \xc2\xa0\"\n}\n"},
  };
  for (const auto& row : rows) EXPECT_EQ(out::formatJson(row.value), row.text);
}

TEST(FormatJson, DeepestPrintableValueDoesNotOverflow) {
  json deep = json::array();
  for (std::size_t i = 1; i < out::kMaxPrintDepth; ++i) deep = json::array({std::move(deep)});
  EXPECT_EQ(out::jsonDepth(deep), out::kMaxPrintDepth);
  EXPECT_EQ(out::jsonDepth(json(3)), 0u);
  EXPECT_EQ(out::jsonDepth(json::parse(R"({"a":[1,{"b":[]}],"c":{}})")), 4u);
  const std::string text = out::formatJson(deep);
  EXPECT_EQ(text.substr(0, 3), "[\n ");
}

// Outside text may not steer the terminal; the program's own styles may.
TEST(TerminalSafe, ShowsControlCharactersAndKeepsOwnStyles) {
  struct Row {
    std::string text;
    std::string shown;
  };
  const Row rows[] = {
      {"plain é 漢 🎉", "plain é 漢 🎉"},
      {"line\nfeed\ttab", "line\nfeed\ttab"},
      {"\x1b[2J\x1b]0;pwned\x07", "\\x1b[2J\\x1b]0;pwned\\x07"},
      {"cr\r\nbs\b nul" + std::string(1, '\0'), "cr\\x0d\nbs\\x08 nul\\x00"},
      {"\xc2\x9b" "31m \xc2\x85 \xc2\x9f \xc2\xa0", "\\u009b31m \\u0085 \\u009f \xc2\xa0"},
      // Bytes that are not UTF-8: a lone 0x9B is CSI to an 8-bit terminal.
      {"\x9b" "31m \xff \xc3", "\\x9b31m \\xff \\xc3"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {out::cyan("v") + out::bold("b") + "\x1b[36", "\x1b[36mv\x1b[0m\x1b[1mb\x1b[0m\\x1b[36"},
      {"\x1b[31;1m", "\\x1b[31;1m"},
      {"del \x7f", "del \x7f"},
  };
  for (const auto& row : rows) EXPECT_EQ(out::terminalSafe(row.text), row.shown) << row.text;
}

TEST(Styles, PiecesCloseWithReset) {
  EXPECT_EQ(out::cyan("P"), "\x1b[36mP\x1b[0m");
  EXPECT_EQ(out::yellow("Y"), "\x1b[33mY\x1b[0m");
  EXPECT_EQ(out::dim("D"), "\x1b[2mD\x1b[0m");
  EXPECT_EQ(out::bold("B"), "\x1b[1mB\x1b[0m");
}

// Each thread's prints go to its own sink, a nested one while it lives, and
// none reaches the process's standard output or error.
TEST(Sink, TakesTheThreadsWritesAndNothingReachesTheStreams) {
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_NONBLOCK), 0);
  const int savedOut = ::dup(STDOUT_FILENO);
  const int savedErr = ::dup(STDERR_FILENO);
  ::dup2(pipe[1], STDOUT_FILENO);
  ::dup2(pipe[1], STDERR_FILENO);

  out::CapturedOutput outer;
  out::CapturedOutput inner;
  out::CapturedOutput other;
  {
    out::ScopedSink a(outer);
    out::printSuccess("one");
    {
      out::ScopedSink b(inner);
      std::thread([&] {
        out::ScopedSink c(other);
        out::printJson(json{{"k", 1}});
        out::printFailure("bad\nHint: try");
      }).join();
      out::writeStderr("raw");
    }
    out::printHint("two");
  }

  ::dup2(savedOut, STDOUT_FILENO);
  ::dup2(savedErr, STDERR_FILENO);
  ::close(savedOut);
  ::close(savedErr);
  char buf[64];
  const ssize_t leaked = ::read(pipe[0], buf, sizeof buf);
  ::close(pipe[0]);
  ::close(pipe[1]);
  EXPECT_EQ(leaked, -1) << std::string(buf, leaked > 0 ? leaked : 0);

  EXPECT_EQ(outer.outBytes, "\x1b[32m\x1b[1mOK:\x1b[0m one\n");
  EXPECT_EQ(outer.errBytes, "\x1b[2mHint:\x1b[0m two\n");
  EXPECT_EQ(inner.outBytes, "");
  EXPECT_EQ(inner.errBytes, "raw");
  EXPECT_EQ(other.outBytes, "{\n  \"k\": 1\n}\n");
  EXPECT_EQ(other.errBytes, "\x1b[31m\x1b[1mERROR:\x1b[0m bad\n\x1b[2mHint:\x1b[0m try\n");
}

}  // namespace
}  // namespace tovi
