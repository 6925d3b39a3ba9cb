/*
 * Decides whether a text can serve as a given skill's document. One check looks at the encoding
 * and front matter; the other collects the program's invocations from fenced code blocks, splits
 * them into words much as a shell would, and runs each through the real command-line parser
 * without executing anything.
 */
#include "installer/skill_document.h"

#include "base/utf8.h"
#include "cli/parser.h"

namespace tovi::installer {
namespace {

constexpr std::string_view kProgram = "tovi-vscode";

}  // namespace

std::vector<std::string> shellWords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  // Tells an empty quoted word from no word at all: `a '' b` gives three words, while a run of
  // spaces adds none.
  bool inWord = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\'') {
      std::size_t end = text.find('\'', i + 1);
      if (end == std::string_view::npos) end = text.size();  // unclosed: the rest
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
    } else if (std::string_view("|;&<>#)").find(c) != std::string_view::npos) {
      // Ends the scan even in the middle of a word, so `list>out` gives just `list`; the closing
      // parenthesis ends a command inside `$(...)`.
      break;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

std::vector<DocumentedCommand> documentedCommands(std::string_view doc) {
  std::vector<DocumentedCommand> found;
  bool fenced = false;
  while (!doc.empty()) {
    const std::size_t eol = doc.find('\n');
    const std::string_view line = doc.substr(0, eol);
    doc = eol == std::string_view::npos ? std::string_view() : doc.substr(eol + 1);
    if (line.substr(0, 3) == "```") {
      fenced = !fenced;
      continue;
    }
    if (!fenced) continue;
    // One line can hold several invocations: `tovi-vscode a | tovi-vscode b` gives two entries
    // that share the same `line`, with the arguments `a` and `b`.
    for (std::size_t at = line.find(kProgram); at != std::string_view::npos;
         at = line.find(kProgram, at + 1)) {
      const std::size_t after = at + kProgram.size();
      // The name must stand as its own word, so a path ending in it or a longer name such as
      // `tovi-vscode-x` is passed over.
      const bool startsWord = at == 0 || line[at - 1] == ' ' || line[at - 1] == '(';
      const bool isProgram = after == line.size() || line[after] == ' ';
      if (!startsWord || !isProgram) continue;
      std::vector<std::string> words = shellWords(line.substr(at));
      // The scanned text begins with the program's name, so there is at least one word and
      // `begin() + 1` is valid.
      found.push_back({std::string(line), {words.begin() + 1, words.end()}});
    }
  }
  return found;
}

bool isSkillDocumentFor(std::string_view text, std::string_view skill) {
  if (!base::isValidUtf8(text)) return false;
  const std::string opening = "---\nname: " + std::string(skill) + "\ndescription: ";
  if (text.substr(0, opening.size()) != opening) return false;
  return text.find("\n---\n", opening.size()) != std::string_view::npos;
}

std::optional<std::string> firstCommandNotTaken(std::string_view doc, const cli::CommandNode& tree) {
  for (const DocumentedCommand& command : documentedCommands(doc)) {
    if (!cli::parseCommandLine(tree, command.args).command) return command.line;
  }
  return std::nullopt;
}

}  // namespace tovi::installer
