#include "cli/command_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovi::cli {
namespace {

TEST(CommandTree, TopLevelCommandsInListingOrder) {
  const auto root = commandTree();
  EXPECT_EQ(root.name, "tovi-vscode");
  EXPECT_EQ(root.version, "1.1.11");
  std::string names;
  for (const auto& c : root.subcommands) names += c.name + " ";
  EXPECT_EQ(names,
            "open reveal preview extensions claude mode sidebar panel terminal activity-bar "
            "reload command notify config theme font font-size exec queue container apikey "
            "install health completions ");
  EXPECT_EQ(shells(),
            (std::vector<std::string>{"bash", "elvish", "fish", "powershell", "zsh"}));
  // Ids use underscores, long names hyphens.
  const auto* set = root.find("font")->find("set");
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->arguments.at(6).id, "prose_code_size");
  EXPECT_EQ(set->arguments.at(6).longName, "prose-code-size");
}

}  // namespace
}  // namespace tovi::cli
