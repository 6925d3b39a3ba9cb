// The assistant skill documents, downloaded from the documentation wiki at
// every install.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tovi::installer {

struct InstallPaths;

inline constexpr std::string_view kWikiFilesUrl =
    "https://wiki.tovi.dev/api/v1/pages/tovi-vscode/files";
inline constexpr std::string_view kWikiMirrorHost = "docs.tovi.dev";
// Replaces kWikiFilesUrl when set (tests, sites that mirror the wiki).
inline constexpr std::string_view kWikiUrlEnv = "TOVI_VSCODE_WIKI_URL";

inline constexpr std::array<std::string_view, 8> kSubSkills = {
    "tovi-vscode-settings",  "tovi-vscode-exec",       "tovi-vscode-queue",
    "tovi-vscode-container", "tovi-vscode-extensions", "tovi-vscode-modes",
    "tovi-vscode-code",
    "tovi-vscode-ask",
};

struct WikiFetch {
  enum class Outcome { Text, HttpStatus, Transport, Read };
  Outcome outcome = Outcome::Transport;
  std::string text;         // Text: the body, invalid UTF-8 replaced
  long status = 0;          // HttpStatus: the code
  std::string description;  // Transport / Read: what went wrong
};

// One HTTPS GET limited to 10 s in all and 10 MiB of body.
WikiFetch fetchWikiText(const std::string& url);

// Steps 2 and 3. Returns false when the main document could not be fetched:
// the abort lines are printed and the run must end with status 2.
bool installSkillPack(const InstallPaths& paths);

}  // namespace tovi::installer
