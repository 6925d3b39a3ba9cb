// windows, through the built program: what it lists of the registry, and
// what it never shows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fake_bridge.h"
#include "support/registry.h"
#include "support/run_program.h"

namespace tovi::testing {
namespace {

// Entries hold the window's secret and text the extension took from the
// workspace (folder names) or wrote itself: none of it may steer the
// terminal, and the secret is never printed.
TEST(Windows, ShowsRegistryTextSafelyAndNeverTheSecret) {
  FakeBridge a, b;  // live ports for the entries
  TempDir home;
  const std::string secret(64, '7');
  writeEntry(home.path(), {.port = a.port(),
                           .secret = secret,
                           .id = "waaaaa",
                           .folders = {"/w/\x1b]0;owned\x07", "/w/two\nlines\r", "/w/\xc2\x9b" "2J"},
                           .focusedAt = "2026-12-14T10:00:09.000Z"});
  writeEntry(home.path(), {.port = b.port(),
                           .secret = secret,
                           .id = "w\x1b[2J\t",
                           .focusedAt = "2026-12-14T10:00:01.000Z"});
  RunOptions o;
  o.env = {{"HOME", home.path().string()}};

  auto r = runProgram({"windows"}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto first = r.out.substr(0, r.out.find('\n') + 1);
  EXPECT_TRUE(first.starts_with("* waaaaa        " + std::to_string(a.port()))) << r.out;
  EXPECT_TRUE(first.ends_with("  /w/\\x1b]0;owned\\x07, /w/two\\x0alines\\x0d, /w/\\u009b2J\n"))
      << r.out;
  EXPECT_TRUE(r.out.substr(first.size()).starts_with("  w\\x1b[2J\\x09  " + std::to_string(b.port())))
      << r.out;

  r = runProgram({"windows", "--ids"}, o);
  EXPECT_EQ(r.out, "waaaaa\nw\\x1b[2J\\x09\n");

  r = runProgram({"windows", "--json"}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(R"("/w/\u001b]0;owned\u0007")"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"("/w/\u009b2J")"), std::string::npos) << r.out;
  const auto list = nlohmann::json::parse(r.out);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["folders"][1], "/w/two\nlines\r");
  EXPECT_FALSE(list[0].contains("secret"));

  for (const auto& args : {std::vector<std::string>{"windows"}, {"windows", "--json"},
                           {"windows", "--ids"}}) {
    r = runProgram(args, o);
    EXPECT_EQ(r.out.find(secret), std::string::npos) << args.back();
    EXPECT_EQ(r.err.find(secret), std::string::npos) << args.back();
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << args.back();
  }
}

}  // namespace
}  // namespace tovi::testing
