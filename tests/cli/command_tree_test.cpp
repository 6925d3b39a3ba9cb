#include "cli/command_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <typeindex>
#include <vector>

#include "app/command_tree.h"
#include "bridge/protocol.h"
#include "cli/parser.h"

namespace tovi::cli {
namespace {

TEST(CommandTree, TopLevelCommandsInListingOrder) {
  const auto root = app::commandTree();
  EXPECT_EQ(root.name, "tovi-vscode");
  EXPECT_EQ(root.version, "1.1.11");
  // These keep their places in help and completions; a new command may
  // stand anywhere among them.
  const std::vector<std::string> listed = {
      "open",    "reveal",    "preview",  "extensions",   "claude",    "mode",
      "sidebar", "panel",     "terminal", "activity-bar", "reload",    "command",
      "notify",  "config",    "theme",    "font",         "font-size", "exec",
      "queue",   "container", "apikey",   "install",      "health",    "completions"};
  auto next = root.subcommands.begin();
  for (const auto& name : listed) {
    next = std::find_if(next, root.subcommands.end(),
                        [&](const CommandNode& c) { return c.name == name; });
    ASSERT_NE(next, root.subcommands.end()) << name << " is missing or out of order";
    ++next;
  }
  EXPECT_EQ(shells(), (std::vector<std::string>{"bash", "elvish", "fish", "powershell", "zsh"}));
  // Ids use underscores, long names hyphens.
  const auto* set = root.find("font")->find("set");
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->arguments.at(6).id, "prose_code_size");
  EXPECT_EQ(set->arguments.at(6).longName, "prose-code-size");
}

// Each command's options struct needs a leaf whose factory makes it; a
// struct listed by its module but left out of the tree shows up here.
void collectLeafValues(const CommandNode& node, std::vector<std::string> args,
                       std::set<std::type_index>& made) {
  if (node.hasSubcommands()) {
    for (const auto& sub : node.subcommands) {
      auto next = args;
      next.push_back(sub.name);
      collectLeafValues(sub, next, made);
    }
    return;
  }
  EXPECT_TRUE(node.make) << node.name;
  for (const auto& a : node.arguments) {
    if (!a.required) continue;
    if (!a.positional()) args.push_back("--" + a.longName);
    args.push_back(a.kind == ArgKind::Shell      ? shells().front()
                   : a.kind == ArgKind::Position ? "x:1:1"
                                                 : "x");
  }
  auto outcome = app::parseCommandLine(args);
  ASSERT_TRUE(outcome.command) << ::testing::PrintToString(args) << outcome.err;
  made.insert(outcome.command->type());
}

TEST(CommandTree, EveryCommandValueHasALeaf) {
  std::set<std::type_index> made;
  collectLeafValues(app::commandTree(), {}, made);
  const auto listed = app::listedCommands();
  EXPECT_EQ(made, std::set<std::type_index>(listed.begin(), listed.end()))
      << "an options struct in a module's list has no leaf in its <module>_tree.cpp";
}

}  // namespace
// What a leaf does decides its MCP tool's hints: a new leaf must say it.
void collectUnstated(const CommandNode& node, const std::string& path,
                     std::vector<std::string>& unstated) {
  for (const auto& sub : node.subcommands) {
    const std::string name = path.empty() ? sub.name : path + " " + sub.name;
    if (sub.hasSubcommands()) {
      collectUnstated(sub, name, unstated);
    } else if (sub.effect == Effect::Unstated) {
      unstated.push_back(name);
    }
  }
}

TEST(CommandTree, EveryLeafStatesItsEffect) {
  std::vector<std::string> unstated;
  collectUnstated(app::commandTree(), "", unstated);
  EXPECT_TRUE(unstated.empty())
      << "give these leaves an Effect in command_tree.cpp (Reads, Acts, Changes, Runs, or "
         "Local when they never reach the editor): "
      << ::testing::PrintToString(unstated);
}

namespace {

// What an option's help says about its default is what the parser does:
// a default it names is the one the parser fills in, and an option the
// parser leaves empty does not claim to default to something. The exec
// timeout names the extension's limits, which the parser cannot know.
void checkDefaults(const CommandNode& node, const std::string& where, std::vector<std::string>& wrong) {
  for (const Argument& a : node.arguments) {
    const std::string name = where + " " + (a.positional() ? a.valueName : "--" + a.longName);
    const std::string& help = a.help;
    for (std::string_view phrase : {"(default ", "default: "}) {
      const auto at = help.find(phrase);
      if (at == std::string::npos) continue;
      std::string value = help.substr(at + phrase.size());
      value = value.substr(0, value.find_first_of(" ,;)"));
      if (a.defaultValue && value != *a.defaultValue) {
        wrong.push_back(name + ": help says default " + value + ", the parser " + *a.defaultValue);
      }
    }
    if (help.find("defaults to") != std::string::npos && !a.defaultValue) {
      wrong.push_back(name + ": help says it defaults to something; the parser fills in nothing");
    }
  }
  for (const CommandNode& sub : node.subcommands) checkDefaults(sub, where + " " + sub.name, wrong);
}

}  // namespace

TEST(CommandTree, HelpSaysTheDefaultsTheParserFillsIn) {
  std::vector<std::string> wrong;
  checkDefaults(app::commandTree(), "tovi-vscode", wrong);
  EXPECT_EQ(wrong, std::vector<std::string>{});

  const CommandNode root = app::commandTree();
  const CommandNode* exec = root.find("exec");
  ASSERT_NE(exec, nullptr);
  for (const Argument& a : exec->arguments) {
    if (a.id != "timeout") continue;
    EXPECT_NE(a.help.find("default " + std::to_string(bridge::kExecStreamTimeoutSec) + " streaming"),
              std::string::npos);
    EXPECT_NE(a.help.find(std::to_string(bridge::kExecBufferedTimeoutSec) + " buffered"),
              std::string::npos);
  }
}

}  // namespace tovi::cli
