// What makes a text a skill document this program can stand behind: the
// front matter naming the skill, and command lines its parser takes. The
// documents it carries are held to this by their tests; a copy from the
// wiki is held to it before it may replace one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovi::cli {
struct CommandNode;
}

namespace tovi::installer {

// Shell words of `text` up to the first unquoted operator or comment.
std::vector<std::string> shellWords(std::string_view text);

struct DocumentedCommand {
  std::string line;               // the line of the code block
  std::vector<std::string> args;  // the words after the program's name
};

// Every `tovi-vscode …` invocation inside the fenced code blocks of `doc`.
std::vector<DocumentedCommand> documentedCommands(std::string_view doc);

// Valid UTF-8 that opens with the skill front matter naming `skill`. A
// proxy's login page, an error page or another skill's document is not.
bool isSkillDocumentFor(std::string_view text, std::string_view skill);

// The first command line `doc` shows that the program of `tree` does not
// take (a document written for another version); nullopt when every one
// parses.
std::optional<std::string> firstCommandNotTaken(std::string_view doc, const cli::CommandNode& tree);

}  // namespace tovi::installer
