/*
 * Checks two text helpers by table: one turns typed text into JSON if the whole of it parses and
 * into a JSON string otherwise, the other percent-encodes a query value.
 */
#include "commands/common.h"

#include <gtest/gtest.h>

#include <string>

namespace tovi::commands {
namespace {

TEST(JsonOrString, WholeTextParsesElseStaysText) {
  struct Row {
    std::string text;
    std::string sent;  // compact JSON of what goes out
  };
  const Row rows[] = {
      {"14", "14"},
      {" true ", "true"},
      {"null", "null"},
      {"[1,2]", "[1,2]"},
      {R"("x")", R"("x")"},
      {"Tovi Dark", R"("Tovi Dark")"},
      {"#1e1e1e", R"("#1e1e1e")"},
      {"{bad", R"("{bad")"},
      {"[1] [2]", R"("[1] [2]")"},
      {"01", R"("01")"},
      {"", R"("")"},
      {"tru", R"("tru")"},
      {"1e400", R"("1e400")"},
      {R"("\ud800")", R"("\"\\ud800\"")"},
      {"// c\n1", R"("// c\n1")"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(jsonOrString(row.text).dump(), row.sent) << row.text;
  }
}

TEST(QueryEscape, KeepsUnreservedAndEncodesTheRest) {
  EXPECT_EQ(queryEscape("editor.fontSize"), "editor.fontSize");
  EXPECT_EQ(queryEscape("anthropic.claude-code_x~1"), "anthropic.claude-code_x~1");
  EXPECT_EQ(queryEscape("a b+c&d=e#f%g/h?i"), "a%20b%2Bc%26d%3De%23f%25g%2Fh%3Fi");
  // Encoding goes byte by byte in upper-case hex, so one two-byte UTF-8 letter gives %C3%A9.
  EXPECT_EQ(queryEscape("\r\n\xc3\xa9"), "%0D%0A%C3%A9");
}

}  // namespace
}  // namespace tovi::commands
