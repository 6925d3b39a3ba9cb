// --window is global: read wherever it stands before "--", and never
// confused with the command's own words.
#include <gtest/gtest.h>

#include "app/command_tree.h"
#include "cli/parser.h"
#include "commands/health.h"
#include "commands/window.h"
#include "commands/windows.h"

namespace tovi::cli {
namespace {

TEST(WindowOption, TakenFromAnywhereBeforeTheEnd) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> window;
    CommandValue command;
  };
  const Case cases[] = {
      {{"--window", "8822", "notify", "hi"}, "8822", commands::Notify{"hi", "info"}},
      {{"notify", "hi", "--window", "w3kq7z"}, "w3kq7z", commands::Notify{"hi", "info"}},
      {{"notify", "--window=/work/a", "hi"}, "/work/a", commands::Notify{"hi", "info"}},
      {{"notify", "hi", "--window="}, "", commands::Notify{"hi", "info"}},
      {{"--window", "a", "--window", "b", "health"}, "b", commands::Health{}},  // the last one
      {{"windows", "--json"}, std::nullopt, commands::Windows{true}},
      // After "--" it is the command's text.
      {{"notify", "--", "--window"}, std::nullopt, commands::Notify{"--window", "info"}},
  };
  for (const auto& c : cases) {
    const ParseOutcome o = app::parseCommandLine(c.args);
    ASSERT_TRUE(o.command) << o.err;
    EXPECT_EQ(*o.command, c.command);
    EXPECT_EQ(o.window, c.window);
  }
}

TEST(WindowOption, UsageErrors) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"notify", "hi", "--window"},
        std::vector<std::string>{"--window", "\xff", "health"}}) {
    const ParseOutcome o = app::parseCommandLine(args);
    EXPECT_FALSE(o.command);
    EXPECT_EQ(o.status, 2);
    EXPECT_TRUE(o.err.starts_with("error: ")) << o.err;
  }
  // Alone it is no command at all: the root's help, as with no arguments.
  const ParseOutcome alone = app::parseCommandLine({"--window", "8822"});
  EXPECT_FALSE(alone.command);
  EXPECT_EQ(alone.status, 2);
}

TEST(WindowOption, ShownInTheRootHelp) {
  const ParseOutcome o = app::parseCommandLine({"--help"});
  EXPECT_NE(o.out.find("--window SEL"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("windows"), std::string::npos);
}

}  // namespace
}  // namespace tovi::cli
