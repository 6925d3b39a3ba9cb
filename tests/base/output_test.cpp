#include "base/output.h"

#include <gtest/gtest.h>

#include <string>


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

TEST(Styles, PiecesCloseWithReset) {
  EXPECT_EQ(out::cyan("P"), "\x1b[36mP\x1b[0m");
  EXPECT_EQ(out::yellow("Y"), "\x1b[33mY\x1b[0m");
  EXPECT_EQ(out::dim("D"), "\x1b[2mD\x1b[0m");
  EXPECT_EQ(out::bold("B"), "\x1b[1mB\x1b[0m");
}

}  // namespace
}  // namespace tovi
