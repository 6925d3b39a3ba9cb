/*
 * Pins the exact text of JSON printing and terminal styles, the repair of broken UTF-8, and the
 * shape of the command tree. The printing and UTF-8 tests run tables of input and expected bytes
 * through pure calls, while the tree test walks one freshly built tree. No state is shared between
 * tests, so they can run in any order.
 */
#include "frontend/output.h"

#include <gtest/gtest.h>

#include <string>

#include "frontend/command_tree.h"
#include "frontend/utf8.h"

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
  };
  // The comparison is byte for byte, so indentation, key order and the final newline all count.
  for (const auto& row : rows) EXPECT_EQ(out::formatJson(row.value), row.text);
}

TEST(FormatJson, DeepestPrintableValueDoesNotOverflow) {
  json deep = json::array();
  // Starts at 1 because the empty array already has depth 1; each round wraps it once more, ending
  // exactly at the limit.
  for (std::size_t i = 1; i < out::kMaxPrintDepth; ++i) deep = json::array({std::move(deep)});
  EXPECT_EQ(out::jsonDepth(deep), out::kMaxPrintDepth);
  EXPECT_EQ(out::jsonDepth(json(3)), 0u);
  // Scalars add no depth. Here the outer object, the array under a, the object inside it and the
  // array under b make 4; the shallower c does not count.
  EXPECT_EQ(out::jsonDepth(json::parse(R"({"a":[1,{"b":[]}],"c":{}})")), 4u);
  const std::string text = out::formatJson(deep);
  // Checking the opening is enough: the point is that printing at the limit returns at all.
  EXPECT_EQ(text.substr(0, 3), "[\n ");
}

TEST(Styles, PiecesCloseWithReset) {
  EXPECT_EQ(out::cyan("P"), "\x1b[36mP\x1b[0m");
  EXPECT_EQ(out::yellow("Y"), "\x1b[33mY\x1b[0m");
  EXPECT_EQ(out::dim("D"), "\x1b[2mD\x1b[0m");
  EXPECT_EQ(out::bold("B"), "\x1b[1mB\x1b[0m");
}

// In the broken rows each bad byte becomes its own U+FFFD (EF BF BD), so the three-byte surrogate
// yields three of them. Valid text must come back unchanged.
TEST(Utf8, ValidityAndRepair) {
  struct Row {
    std::string text;
    bool valid;
    std::string repaired;
  };
  const Row rows[] = {
      {"", true, ""},
      {"plain", true, "plain"},
      {"é—😀", true, "é—😀"},
      {"\xff", false, "\xEF\xBF\xBD"},
      {"a\xc3", false, "a\xEF\xBF\xBD"},                                // cut short
      {"\xc0\xaf", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xed\xa0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xf4\x90\x80\x80", false,
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
  };
  for (const auto& row : rows) {
    EXPECT_EQ(frontend::isValidUtf8(row.text), row.valid) << row.text;
    EXPECT_EQ(frontend::toValidUtf8(row.text), row.repaired) << row.text;
  }
}

TEST(CommandTree, TopLevelCommandsInListingOrder) {
  const auto root = frontend::commandTree();
  EXPECT_EQ(root.name, "tovi-vscode");
  EXPECT_EQ(root.version, "1.1.11");
  std::string names;
  // Every name is followed by a space, so the expected text ends in one as well.
  for (const auto& c : root.subcommands) names += c.name + " ";
  EXPECT_EQ(names,
            "open reveal preview extensions claude mode sidebar panel terminal activity-bar "
            "reload command notify config theme font font-size exec queue container apikey "
            "install health completions ");
  EXPECT_EQ(frontend::shells(),
            (std::vector<std::string>{"bash", "elvish", "fish", "powershell", "zsh"}));
  // Ids use underscores, long names hyphens.
  const auto* set = root.find("font")->find("set");
  ASSERT_NE(set, nullptr);
  // Position 6 is the seventh argument, so inserting or reordering options ahead of it breaks this
  // check.
  EXPECT_EQ(set->arguments.at(6).id, "prose_code_size");
  EXPECT_EQ(set->arguments.at(6).longName, "prose-code-size");
}

}  // namespace
}  // namespace tovi
