// The skill documents in docs/skills are what the wiki serves to `install`.
// Every `tovi-vscode …` line in their code blocks must parse with this
// program's own command tree, so the documents cannot drift from it.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "cli/parser.h"
#include "cli/command_tree.h"
#include "base/utf8.h"
#include "helpers.h"
#include "installer/skills.h"

namespace tovi::installer::testing {
namespace {

fs::path docsDir() {
  return fs::path(TOVI_SOURCE_DIR) / "docs/skills";
}

std::vector<std::string> skillNames() {
  std::vector<std::string> names = {"tovi-vscode"};
  for (auto n : kSubSkills) names.emplace_back(n);
  return names;
}

// Shell words of `text` up to the first unquoted operator or comment.
std::vector<std::string> shellWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\'') {
      std::size_t end = text.find('\'', i + 1);
      word += text.substr(i + 1, end - i - 1);
      i = end;
      inWord = true;
    } else if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        word += text[i];
      }
      inWord = true;
    } else if (c == '\\' && i + 1 < text.size()) {
      word += text[++i];
      inWord = true;
    } else if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else if (std::string("|;&<>#)").find(c) != std::string::npos) {
      break;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

struct CommandLine {
  std::string skill;
  std::string text;
  std::vector<std::string> args;  // without the program name
};

// Every `tovi-vscode` invocation inside fenced code blocks.
std::vector<CommandLine> commandLines(const std::string& skill, const std::string& doc) {
  std::vector<CommandLine> found;
  std::istringstream in(doc);
  bool fenced = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("```", 0) == 0) {
      fenced = !fenced;
      continue;
    }
    if (!fenced) continue;
    for (std::size_t at = line.find("tovi-vscode"); at != std::string::npos;
         at = line.find("tovi-vscode", at + 1)) {
      bool startsWord = at == 0 || line[at - 1] == ' ' || line[at - 1] == '(';
      bool isProgram = at + 11 == line.size() || line[at + 11] == ' ';
      if (!startsWord || !isProgram) continue;
      auto words = shellWords(line.substr(at));
      found.push_back({skill, line, std::vector<std::string>(words.begin() + 1, words.end())});
    }
  }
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
      auto outcome = cli::parseCommandLine(cl.args);
      EXPECT_TRUE(outcome.command.has_value()) << cl.skill << ": " << cl.text << "\n"
                                               << outcome.err;
      // The command path (the leading words that name subcommands).
      const cli::CommandNode tree = cli::commandTree();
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
  for (const auto& cmd : cli::commandTree().subcommands) {
    if (cmd.name == "install" || cmd.name == "completions") continue;
    EXPECT_TRUE(topLevel.count(cmd.name))
        << "no skill document shows `tovi-vscode " << cmd.name << "`";
  }
}

TEST(SkillDocuments, ExtractionSeesWhatAShellWould) {
  auto lines = commandLines("t",
                            "```bash\n"
                            "printf '%s' \"$K\" | tovi-vscode apikey set --stdin\n"
                            "tovi-vscode mode tty -c \"tail -f x\" -n Logs   # comment\n"
                            "```\n"
                            "tovi-vscode outside a block\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].args, (std::vector<std::string>{"apikey", "set", "--stdin"}));
  EXPECT_EQ(lines[1].args,
            (std::vector<std::string>{"mode", "tty", "-c", "tail -f x", "-n", "Logs"}));
}

}  // namespace
}  // namespace tovi::installer::testing
