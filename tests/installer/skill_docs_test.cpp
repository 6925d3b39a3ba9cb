// The skill documents in docs/skills are what the program carries and
// `install` writes. Every `tovi-vscode …` line in their code blocks must
// parse with this program's own command tree, so the documents cannot drift
// from it.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <set>
#include <sstream>

#include "app/command_tree.h"
#include "base/text.h"
#include "base/utf8.h"
#include "cli/command_tree.h"
#include "cli/parser.h"
#include "helpers.h"
#include "installer/embedded_skills.h"
#include "installer/skill_document.h"
#include "installer/skills.h"

namespace tovi::installer::testing {
namespace {

fs::path docsDir() {
  return fs::path(TOVI_SOURCE_DIR) / "docs/skills";
}

std::vector<std::string> skillNames() {
  std::vector<std::string> names;
  for (const EmbeddedFile& skill : kEmbeddedSkills) names.emplace_back(skill.name);
  return names;
}

// What the program carries is docs/skills as it is now: every folder, byte
// for byte, the main skill first.
TEST(SkillDocuments, TheProgramCarriesEveryDocumentAsItIs) {
  std::set<std::string> onDisk;
  for (const auto& entry : fs::directory_iterator(docsDir())) {
    if (fs::exists(entry.path() / "SKILL.md")) onDisk.insert(entry.path().filename().string());
  }
  const std::vector<std::string> names = skillNames();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), onDisk);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), kMainSkill);
  for (const EmbeddedFile& skill : kEmbeddedSkills) {
    EXPECT_EQ(skill.text, readFile(docsDir() / skill.name / "SKILL.md")) << skill.name;
  }
}

struct CommandLine {
  std::string skill;
  std::string text;
  std::vector<std::string> args;  // without the program name
};

// Calls `f(line, insideFence)` for every line of `doc` but the fences.
void eachLine(const std::string& doc, const std::function<void(const std::string&, bool)>& f) {
  std::istringstream in(doc);
  bool fenced = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("```", 0) == 0) {
      fenced = !fenced;
      continue;
    }
    f(line, fenced);
  }
}

// The text outside fenced code blocks.
std::string proseOf(const std::string& doc) {
  std::string prose;
  eachLine(doc, [&](const std::string& line, bool fenced) {
    if (!fenced) prose += line + "\n";
  });
  return prose;
}

// Every `tovi-vscode` invocation inside fenced code blocks, as the
// installer reads a document.
std::vector<CommandLine> commandLines(const std::string& skill, const std::string& doc) {
  std::vector<CommandLine> found;
  for (auto& c : documentedCommands(doc)) found.push_back({skill, c.line, c.args});
  return found;
}

TEST(SkillDocuments, FrontMatterNamesEachSkill) {
  for (const auto& name : skillNames()) {
    SCOPED_TRACE(name);
    const fs::path file = docsDir() / name / "SKILL.md";
    ASSERT_TRUE(fs::exists(file));
    std::string doc = readFile(file);
    ASSERT_EQ(doc.rfind("---\nname: " + name + "\ndescription: ", 0), 0u);
    std::size_t end = doc.find("\n---\n", 4);
    ASSERT_NE(end, std::string::npos);
    std::string description = doc.substr(doc.find("description: ") + 13);
    EXPECT_GT(description.find('\n'), 40u) << "description too short to pick the skill";
    EXPECT_EQ(base::isValidUtf8(doc), true);
  }
}

TEST(SkillDocuments, EveryCommandLineParses) {
  std::set<std::string> used;
  std::size_t count = 0;
  for (const auto& name : skillNames()) {
    for (const auto& cl : commandLines(name, readFile(docsDir() / name / "SKILL.md"))) {
      ++count;
      auto outcome = app::parseCommandLine(cl.args);
      EXPECT_TRUE(outcome.command.has_value()) << cl.skill << ": " << cl.text << "\n"
                                               << outcome.err;
      // The command path (the leading words that name subcommands).
      const cli::CommandNode tree = app::commandTree();
      const cli::CommandNode* node = &tree;
      std::string path;
      for (const auto& w : cl.args) {
        const cli::CommandNode* sub = node->find(w);
        if (sub == nullptr) break;
        node = sub;
        path += (path.empty() ? "" : " ") + w;
      }
      used.insert(path);
    }
  }
  EXPECT_GT(count, 0u);

  // Each command an agent would use is shown at least once.
  std::set<std::string> topLevel;
  for (const auto& path : used) topLevel.insert(path.substr(0, path.find(' ')));
  for (const auto& cmd : app::commandTree().subcommands) {
    if (cmd.name == "install" || cmd.name == "completions") continue;
    EXPECT_TRUE(topLevel.count(cmd.name))
        << "no skill document shows `tovi-vscode " << cmd.name << "`";
  }
}

// The words of every `tovi-vscode …` span in the prose (outside fences).
std::vector<std::vector<std::string>> inlineCommandWords(const std::string& doc) {
  std::vector<std::vector<std::string>> found;
  const std::string prose = proseOf(doc);
  for (std::size_t open = prose.find('`'); open != std::string::npos;) {
    const std::size_t close = prose.find('`', open + 1);
    if (close == std::string::npos) break;
    std::string span = prose.substr(open + 1, close - open - 1);
    for (char& c : span) {
      if (c == '\n') c = ' ';
    }
    if (span.rfind("tovi-vscode ", 0) == 0) {
      auto words = shellWords(span);
      found.emplace_back(words.begin() + 1, words.end());
    }
    open = prose.find('`', close + 1);
  }
  return found;
}

// The option names (without dashes) a command line uses, by the command
// path it names; the global options of the root count under "".
void collectUse(const std::vector<std::string>& args, std::set<std::string>& paths,
                std::set<std::string>& options) {
  const cli::CommandNode tree = app::commandTree();
  const cli::CommandNode* node = &tree;
  std::string path;
  for (const auto& w : args) {
    if (w.rfind("-", 0) == 0) {
      std::string name = w.substr(0, w.find('='));
      // A short form counts as its long option.
      if (name.size() == 2 && name[1] != '-') {
        for (const auto& a : node->arguments) {
          if (a.shortName == name[1]) name = "--" + a.longName;
        }
      }
      bool global = false;
      for (const auto& a : tree.arguments) global = global || "--" + a.longName == name;
      options.insert((global ? std::string() : path) + " " + name);
      continue;
    }
    if (const cli::CommandNode* sub = node->find(w)) {
      node = sub;
      path += (path.empty() ? "" : " ") + w;
    }
  }
  paths.insert(path);
}

// Every command and option of the tree is shown to an agent in some skill
// document, and nothing a document names is gone from the tree.
TEST(SkillDocuments, EveryCommandAndOptionIsShownAndNoneIsStale) {
  std::set<std::string> paths, options;
  std::string prose;
  for (const auto& name : skillNames()) {
    const std::string doc = readFile(docsDir() / name / "SKILL.md");
    for (const auto& cl : commandLines(name, doc)) collectUse(cl.args, paths, options);
    for (const auto& words : inlineCommandWords(doc)) {
      // Placeholders such as <command> and ID stand for any word.
      if (!words.empty() && words[0].rfind("<", 0) != 0) {
        EXPECT_TRUE(app::commandTree().find(words[0]))
            << name << ": `tovi-vscode " << words[0] << "` is not a command";
      }
      collectUse(words, paths, options);
    }
    prose += proseOf(doc);
  }

  std::set<std::string> treeOptions = {"help", "version"};
  std::vector<std::string> missing;
  const cli::CommandNode tree = app::commandTree();
  for (const auto& a : tree.arguments) {
    treeOptions.insert(a.longName);
    if (!options.count(" --" + a.longName)) missing.push_back("tovi-vscode --" + a.longName);
  }
  std::function<void(const cli::CommandNode&, const std::string&)> walk =
      [&](const cli::CommandNode& node, const std::string& path) {
        for (const auto& sub : node.subcommands) {
          const std::string subPath = path.empty() ? sub.name : path + " " + sub.name;
          if (!sub.hasSubcommands() && !paths.count(subPath))
            missing.push_back("tovi-vscode " + subPath);
          for (const auto& a : sub.arguments) {
            if (a.positional()) continue;
            treeOptions.insert(a.longName);
            if (!options.count(subPath + " --" + a.longName))
              missing.push_back("tovi-vscode " + subPath + " --" + a.longName);
          }
          walk(sub, subPath);
        }
      };
  walk(tree, "");
  EXPECT_TRUE(missing.empty()) << "no skill document shows: " << base::join(missing, "; ");

  // Options named in the prose (tables, explanations) must still exist.
  for (std::size_t at = prose.find("--"); at != std::string::npos; at = prose.find("--", at + 2)) {
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(prose[at - 1])) || prose[at - 1] == '-'))
      continue;
    std::size_t end = at + 2;
    while (end < prose.size() && (std::isalnum(static_cast<unsigned char>(prose[end])) ||
                                  prose[end] == '-')) {
      ++end;
    }
    const std::string name = prose.substr(at + 2, end - at - 2);
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) continue;
    EXPECT_TRUE(treeOptions.count(name)) << "a skill document names --" << name
                                         << ", which no command has";
  }
}

TEST(SkillDocuments, ExtractionSeesWhatAShellWould) {
  auto lines = commandLines("t",
                            "```bash\n"
                            "printf '%s' \"$K\" | tovi-vscode apikey set --stdin\n"
                            "tovi-vscode mode tty -c \"tail -f x\" -n Logs   # comment\n"
                            "tovi-vscode notify 'unclosed quote\n"
                            "```\n"
                            "tovi-vscode outside a block\n");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].args, (std::vector<std::string>{"apikey", "set", "--stdin"}));
  EXPECT_EQ(lines[1].args,
            (std::vector<std::string>{"mode", "tty", "-c", "tail -f x", "-n", "Logs"}));
  EXPECT_EQ(lines[2].args, (std::vector<std::string>{"notify", "unclosed quote"}));
}

// What may stand in for one of our documents at all.
TEST(SkillDocuments, OnlyAWholeDocumentOfTheSkillQualifies) {
  struct Case {
    std::string text;
    bool qualifies;
  };
  const std::vector<Case> cases = {
      {"---\nname: tovi-vscode\ndescription: x\n---\nbody\n", true},
      {"---\nname: tovi-vscode\ndescription: x\n---\n", true},
      {"", false},
      {"---\nname: tovi-vscode\ndescription: x\n", false},            // front matter never ends
      {"---\nname: tovi-vscode-exec\ndescription: x\n---\n", false},  // another skill
      {"---\nname: tovi-vscode\r\ndescription: x\r\n---\r\n", false},
      {"<!DOCTYPE html>\n---\nname: tovi-vscode\ndescription: x\n---\n", false},
      {"---\nname: tovi-vscode\ndescription: \xff\n---\n", false},  // not UTF-8
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(isSkillDocumentFor(tc.text, "tovi-vscode"), tc.qualifies) << tc.text;
  }
}

// A copy from the wiki replaces ours only when all it shows runs here.
TEST(SkillDocuments, ACommandThisProgramDoesNotTakeIsFound) {
  const std::string ok = "```bash\ntovi-vscode health\ntovi-vscode open a.txt\n```\n";
  EXPECT_EQ(firstCommandNotTaken(ok, app::commandTree()), std::nullopt);
  EXPECT_EQ(firstCommandNotTaken("no code at all\n", app::commandTree()), std::nullopt);
  EXPECT_EQ(firstCommandNotTaken(ok + "```\n  tovi-vscode teleport --now\ntovi-vscode nope\n```\n", app::commandTree()),
            "  tovi-vscode teleport --now");
  EXPECT_EQ(firstCommandNotTaken("```\ntovi-vscode open\n```\n", app::commandTree()), "tovi-vscode open");
  for (const EmbeddedFile& skill : kEmbeddedSkills) {
    EXPECT_EQ(firstCommandNotTaken(skill.text, app::commandTree()), std::nullopt) << skill.name;
  }
}

}  // namespace
}  // namespace tovi::installer::testing
