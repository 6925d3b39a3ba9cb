#include "installer/skills.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <variant>

#include "base/output.h"
#include "base/system_error.h"
#include "base/utf8.h"
#include "bridge/curl_loader.h"
#include "installer/install.h"
#include "installer/system.h"

namespace tovi::installer {
namespace {

constexpr long kTimeoutSeconds = 10;
constexpr std::size_t kMaxBodyBytes = 10 * 1024 * 1024;

struct Body {
  std::string data;
  bool tooLarge = false;
};

size_t collect(char* ptr, size_t size, size_t nmemb, void* user) {
  auto* body = static_cast<Body*>(user);
  size_t n = size * nmemb;
  if (body->data.size() + n > kMaxBodyBytes) {
    body->tooLarge = true;
    return 0;  // makes curl stop with a write error
  }
  body->data.append(ptr, n);
  return n;
}

void createFolder(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);  // the write reports failures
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
  api.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(curl, CURLOPT_TIMEOUT, kTimeoutSeconds);
  // The documents are instructions for an agent: they only ever travel over
  // verified TLS, redirects included.
  api.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  api.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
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
  easy.reset();

  std::string description = errbuf[0] != '\0' ? std::string(errbuf) : api.easy_strerror(rc);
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
    result.text = base::toValidUtf8(body.data);
  }
  return result;
}

bool installSkillPack(const InstallPaths& paths) {
  const std::string mainUrl = paths.wikiFilesUrl + "/SKILL.md";
  WikiFetch main = fetchWikiText(mainUrl);
  if (main.outcome != WikiFetch::Outcome::Text) {
    std::string reason;
    switch (main.outcome) {
      case WikiFetch::Outcome::Transport:
        reason = "could not reach " + mainUrl + ": " + main.description;
        break;
      case WikiFetch::Outcome::HttpStatus:
        reason = "wiki returned HTTP " + std::to_string(main.status) + " for " + mainUrl;
        break;
      default:
        reason = "read SKILL.md body from " + mainUrl + ": " + main.description;
        break;
    }
    out::printError("install aborted \xe2\x80\x94 " + reason);
    out::printHint("SKILL.md is fetched from the wiki at install time (no embedded fallback).");
    out::printHint("Check connectivity to " + paths.wikiMirrorHost +
                   " and retry `tovi-vscode install`.");
    return false;
  }

  const std::string mainFolder = paths.home + "/.claude/skills/tovi-vscode";
  createFolder(mainFolder);
  const std::string mainFile = mainFolder + "/SKILL.md";
  if (int err = writeWholeFile(mainFile, main.text); err != 0) {
    out::printError("Failed to write skill: " + base::systemErrorText(err));
  } else {
    out::printSuccess("Skill installed to " + out::cyan(mainFile) + " (" +
                      std::to_string(main.text.size()) + " bytes from wiki)");
  }

  int installed = 0;
  for (std::string_view name : kSubSkills) {
    const std::string skill(name);
    WikiFetch doc = fetchWikiText(paths.wikiFilesUrl + "/skills/" + skill + "/SKILL.md");
    switch (doc.outcome) {
      case WikiFetch::Outcome::HttpStatus:
        out::printError("sub-skill " + skill + ": fetch failed: HTTP status " +
                        std::to_string(doc.status));
        continue;
      case WikiFetch::Outcome::Transport:
        out::printError("sub-skill " + skill + ": fetch failed: " + doc.description);
        continue;
      case WikiFetch::Outcome::Read:
        out::printError("sub-skill " + skill + ": read failed: " + doc.description);
        continue;
      case WikiFetch::Outcome::Text:
        break;
    }
    const std::string folder = paths.home + "/.claude/skills/" + skill;
    createFolder(folder);
    if (int err = writeWholeFile(folder + "/SKILL.md", doc.text); err != 0) {
      out::printError("sub-skill " + skill + ": write failed: " + base::systemErrorText(err));
    } else {
      ++installed;
    }
  }
  out::printSuccess("Skill pack: " + std::to_string(installed) + "/" +
                    std::to_string(kSubSkills.size()) + " sub-skills installed from wiki.");
  return true;
}

}  // namespace tovi::installer
