/*
 * Writes each embedded skill document under the home folder, replacing it with the wiki's copy
 * when that one proves usable. installSkills asks its fetcher for one document at a time, and
 * fetchWikiText sorts the result into an outcome: text, HTTP error, unreadable body or no
 * connection. Only text that names the skill and shows commands this program's parser takes is
 * accepted; otherwise the embedded copy is written and a note kept. Notes are printed after the
 * summary and never affect the result, which turns false only when documents are absent from the
 * build or a write fails.
 */
#include "installer/skills.h"

#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "base/output.h"
#include "base/system_error.h"
#include "base/text.h"
#include "base/utf8.h"
#include "base/version.h"
#include "bridge/curl_loader.h"
#include "installer/embedded_skills.h"
#include "installer/install.h"
#include "installer/skill_document.h"
#include "installer/system.h"

namespace tovi::installer {
namespace {

// Limits the whole transfer, redirects included. The type is long because easy_setopt is variadic
// and libcurl reads this option as a long.
constexpr long kTimeoutSeconds = 10;
constexpr std::size_t kMaxBodyBytes = 10 * 1024 * 1024;

// Shared between fetchWikiText and its write callback. `tooLarge` records why the callback
// stopped, which curl's own error code would not tell.
struct Body {
  std::string data;
  bool tooLarge = false;
};

size_t collect(char* ptr, size_t size, size_t nmemb, void* user) {
  auto* body = static_cast<Body*>(user);
  size_t n = size * nmemb;
  // Checked before appending, so `data` never grows past the limit: a body of exactly 10485760
  // bytes is kept, one byte more ends the transfer.
  if (body->data.size() + n > kMaxBodyBytes) {
    body->tooLarge = true;
    return 0;  // makes curl stop with a write error
  }
  body->data.append(ptr, n);
  return n;
}
}  // namespace

WikiFetch fetchWikiText(const std::string& url) {
  WikiFetch result;
  // libcurl is loaded on first use, so commands without downloads never pay for it.
  const auto& loaded = bridge::loadCurl();
  if (const auto* why = std::get_if<std::string>(&loaded)) {
    result.description = *why;
    return result;
  }
  const bridge::CurlApi& api = std::get<bridge::CurlApi>(loaded);
  bridge::CurlEasyPtr easy = bridge::makeEasy(api);
  CURL* curl = easy.get();
  if (curl == nullptr) {
    result.description = "could not start the HTTP client";
    return result;
  }

  Body body;
  char errbuf[CURL_ERROR_SIZE] = {0};
  api.easy_setopt(curl, CURLOPT_URL, url.c_str());
  api.easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps libcurl from using signals for its timeouts, which would reach across threads.
  api.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(curl, CURLOPT_TIMEOUT, kTimeoutSeconds);
  // The documents are instructions for an agent: they only ever travel over
  // verified TLS, redirects included.
  // A libcurl older than 7.85 does not know these: then nothing is fetched,
  // rather than a fetch that may follow a redirect to plain HTTP.
  if (api.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https") != CURLE_OK ||
      api.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https") != CURLE_OK) {
    result.outcome = WikiFetch::Outcome::Transport;
    result.description = "this libcurl cannot be held to HTTPS (7.85 or later is needed)";
    return result;
  }
  api.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  api.easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // The wiki is on the internet: proxy variables of the environment apply.
  if (const char* bundle = std::getenv("SSL_CERT_FILE"); bundle != nullptr && *bundle != '\0') {
    api.easy_setopt(curl, CURLOPT_CAINFO, bundle);
  }
  api.easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  api.easy_setopt(curl, CURLOPT_WRITEDATA, &body);

  CURLcode rc = api.easy_perform(curl);
  long status = 0;
  api.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The handle holds pointers to `errbuf` and `body`. Closing it here ends that use while both are
  // still alive; left to scope exit, they would be destroyed before `easy`.
  easy.reset();

  std::string description = errbuf[0] != '\0' ? std::string(errbuf) : api.easy_strerror(rc);
  // The order matters. An error status wins over whatever became of its body, and `tooLarge` is
  // tested before `rc` because stopping the callback also makes `rc` an error.
  if (status >= 400) {
    result.outcome = WikiFetch::Outcome::HttpStatus;
    result.status = status;
  } else if (body.tooLarge) {
    result.outcome = WikiFetch::Outcome::Read;
    result.description = "body is larger than 10 MiB";
  } else if (rc != CURLE_OK) {
    // Once a status line has arrived, a failure is in reading the body.
    result.outcome = status > 0 ? WikiFetch::Outcome::Read : WikiFetch::Outcome::Transport;
    result.description = description;
  } else {
    result.outcome = WikiFetch::Outcome::Text;
    result.body = std::move(body.data);
  }
  return result;
}

// The main skill sits at the root of the wiki's files, the others in a folder each: a skill "x" is
// asked for at "/skills/x/SKILL.md" below `filesUrl`.
std::string wikiDocumentUrl(std::string_view filesUrl, std::string_view skill) {
  if (skill == kMainSkill) return std::string(filesUrl) + "/SKILL.md";
  return std::string(filesUrl) + "/skills/" + std::string(skill) + "/SKILL.md";
}

bool installSkills(const InstallPaths& paths, const WikiFetcher& fetch) {
  if (kEmbeddedSkills.empty()) {
    out::printError("Failed to write skills: this build carries no skill documents");
    return false;
  }
  const std::string folder = paths.home + "/.claude/skills";
  bool askWiki = !paths.wikiFilesUrl.empty();
  bool allWritten = true;
  std::size_t written = 0;
  std::vector<std::string> updated;
  std::vector<std::string> notes;
  for (const EmbeddedFile& skill : kEmbeddedSkills) {
    const std::string name(skill.name);
    std::string_view text = skill.text;
    // `text` may come to view this string, so it has to outlive the switch and last until the file
    // is written.
    std::string wikiText;
    if (askWiki) {
      const std::string url = wikiDocumentUrl(paths.wikiFilesUrl, name);
      WikiFetch got = fetch(url);
      switch (got.outcome) {
        case WikiFetch::Outcome::Transport:
          // Every further request would wait for the same silence.
          askWiki = false;
          notes.push_back("Wiki not reachable, " +
                          std::string(updated.empty() ? "nothing updated" : "no further updates") +
                          ": could not reach " + url + ": " + got.description);
          break;
        case WikiFetch::Outcome::HttpStatus:
          notes.push_back("Kept this program's " + name + ": the wiki answered HTTP " +
                          std::to_string(got.status) + " for " + url);
          break;
        case WikiFetch::Outcome::Read:
          notes.push_back("Kept this program's " + name + ": the answer from " + url +
                          " could not be read: " + got.description);
          break;
        case WikiFetch::Outcome::Text:
          // An identical copy needs no note and does not count as an update; the embedded text is
          // written as usual.
          if (got.body == text) break;
          if (!isSkillDocumentFor(got.body, name)) {
            notes.push_back("Kept this program's " + name + ": " + url +
                            " did not answer with its skill document");
          } else if (auto line = firstCommandNotTaken(got.body, paths.commandTree())) {
            // Written for another version: it would teach commands that fail here.
            notes.push_back("Kept this program's " + name + ": the wiki's copy shows \"" +
                            std::string(base::trim(*line)) + "\", which v" +
                            std::string(base::kVersion) + " does not take");
          } else {
            // Moved first, viewed second: `got` ends with this block, so a view of its body would
            // dangle at the write.
            wikiText = std::move(got.body);
            text = wikiText;
          }
          break;
      }
    }
    const std::string dir = folder + "/" + name;
    // The result is not looked at here; if the folder is missing, the write below fails and its
    // error is reported. A failed skill does not stop the others.
    createFolder(dir);
    if (int err = writeWholeFile(dir + "/SKILL.md", text); err != 0) {
      out::printError("Failed to write skill " + name + ": " + base::systemErrorText(err));
      allWritten = false;
      continue;
    }
    ++written;
    // Recorded only after a successful write, so `updated` is always a subset of the written
    // skills and the size comparison below holds.
    if (!wikiText.empty()) updated.push_back(name);
  }

  // With 3 skills all written and 1 taken from the wiki, the line says "3" and names that one
  // after the program's version. If one write failed it says "2 of 3". When nothing was written,
  // no success is printed.
  if (written > 0) {
    const std::string ours = "from this program v" + std::string(base::kVersion);
    std::string source;
    if (updated.empty()) {
      source = ours;
    } else if (updated.size() == written) {
      source = "updated from the wiki";
    } else {
      source = ours + "; updated from the wiki: " + base::join(updated, ", ");
    }
    const std::string count =
        written == kEmbeddedSkills.size()
            ? std::to_string(written)
            : std::to_string(written) + " of " + std::to_string(kEmbeddedSkills.size());
    out::printSuccess("Skills installed to " + out::cyan(folder) + " (" + count + ", " + source +
                      ")");
  }
  // What the wiki did is never a failure: the program's own copies were written.
  for (const auto& n : notes) {
    // Notes can contain text from the wiki and from curl, so each is escaped first and styled
    // afterwards; the other way round, the escaping would hit the dim codes too.
    out::writeStdout(out::dim("  " + out::terminalSafe(n, out::OwnStyles::Escape)) + "\n");
  }
  return allWritten;
}

}  // namespace tovi::installer
