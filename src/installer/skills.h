// The assistant skill documents: carried in the program (docs/skills, embedded
// at build time) and written at every install. The documentation wiki, when
// it answers with a whole skill document, may update one; nothing it does
// can stop the install.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tovi::installer {

struct InstallPaths;

inline constexpr std::string_view kWikiFilesUrl =
    "https://wiki.tovi.dev/api/v1/pages/tovi-vscode/files";
// Replaces kWikiFilesUrl when set (tests, sites that mirror the wiki).
inline constexpr std::string_view kWikiUrlEnv = "TOVI_VSCODE_WIKI_URL";
// The main skill; the wiki serves it at "/SKILL.md", the others at
// "/skills/<name>/SKILL.md".
inline constexpr std::string_view kMainSkill = "tovi-vscode";

struct WikiFetch {
  enum class Outcome { Text, HttpStatus, Transport, Read };
  Outcome outcome = Outcome::Transport;
  std::string body;         // Text: the bytes as they came
  long status = 0;          // HttpStatus: the code
  std::string description;  // Transport / Read: what went wrong
};

using WikiFetcher = std::function<WikiFetch(const std::string& url)>;

// One HTTPS GET limited to 10 s in all and 10 MiB of body.
WikiFetch fetchWikiText(const std::string& url);

// Where the wiki under `filesUrl` keeps `skill`'s document.
std::string wikiDocumentUrl(std::string_view filesUrl, std::string_view skill);

// Steps 2 and 3: writes every embedded skill, each replaced by the wiki's
// copy when that is a different, whole skill document whose command lines
// this program takes (skill_document.h). False when a document could not be
// written (its error line is printed).
bool installSkills(const InstallPaths& paths, const WikiFetcher& fetch = fetchWikiText);

}  // namespace tovi::installer
