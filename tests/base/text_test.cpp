#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/home_dir.h"
#include "base/text.h"
#include "base/utf8.h"

namespace tovi::base {
namespace {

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
    EXPECT_EQ(isValidUtf8(row.text), row.valid) << row.text;
    EXPECT_EQ(toValidUtf8(row.text), row.repaired) << row.text;
  }
}

// ASCII is checked a word at a time: a sequence anywhere in or across a word
// must still be found and judged.
TEST(Utf8, SequencesAtEveryPlaceOfLongAsciiText) {
  const std::string ascii(20, 'a');
  for (std::size_t at = 0; at <= ascii.size(); ++at) {
    const auto with = [&](const std::string& bytes) { return ascii.substr(0, at) + bytes + ascii.substr(at); };
    EXPECT_TRUE(isValidUtf8(with("é"))) << at;
    EXPECT_TRUE(isValidUtf8(with("😀"))) << at;
    EXPECT_FALSE(isValidUtf8(with("\xff"))) << at;
    EXPECT_FALSE(isValidUtf8(with("\xed\xa0\x80"))) << at;
    EXPECT_FALSE(isValidUtf8(ascii.substr(0, at) + "\xc3")) << at;
  }
}

TEST(ResolveHomeDir, UsesHomeAsFoundOrTheFixedPath) {
  EXPECT_EQ(resolveHomeDir("/root/"), "/root/");
  EXPECT_EQ(resolveHomeDir(""), "");
  EXPECT_EQ(resolveHomeDir(nullptr), "/home/tovi");
  EXPECT_EQ(resolveHomeDir("/home/\xff"), "/home/tovi");
}

TEST(Text, TrimAndJoin) {
  EXPECT_EQ(trim(" \t a b \r\n\v\f"), "a b");
  EXPECT_EQ(trim(" \n "), "");
  // Empty items keep their separators: a list of names must not shift.
  EXPECT_EQ(join({"", "a", ""}, ", "), ", a, ");
  EXPECT_EQ(join({}, ", "), "");
  EXPECT_EQ(join({"x"}, ", "), "x");
}

}  // namespace
}  // namespace tovi::base
