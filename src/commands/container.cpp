// container and apikey: the container's identity and its api key.
#include <unistd.h>
#include <cerrno>
#include <string>

#include "base/output.h"
#include "base/text.h"
#include "base/utf8.h"
#include "commands/common.h"
#include "commands/handlers.h"

namespace tovi::commands {

namespace fe = tovi::cli;
using out::cyan;

namespace {

constexpr const char* kKeyPath = "/var/run/tovi/api-key";

// All of standard input; a read error or text that is not UTF-8 gives "".
std::string readStdin() {
  std::string data;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
  return base::isValidUtf8(data) ? data : std::string{};
}

void runApikeySet(const fe::ApikeySet& s) {
  const std::string key = s.stdinFlag ? std::string(base::trim(readStdin())) : s.value.value_or("");
  if (key.empty()) out::failWith("no key given — pass a value or use --stdin");
  json answer = postOrFail("/apikey", json{{"value", key}});
  const std::string path = stringMember(answer, "path").value_or(kKeyPath);
  const std::string fingerprint = stringMember(answer, "sha256_8").value_or("?");
  out::printSuccess("API key written to " + cyan(path) + " (sha256 " + fingerprint + ").");
}

}  // namespace

void runContainer(const fe::Container&) {
  out::printJson(getOrFail("/container"));
}

void runApikey(const fe::Apikey& c) {
  if (std::holds_alternative<fe::ApikeyStatus>(c.sub)) {
    out::printJson(getOrFail("/apikey"));
    return;
  }
  runApikeySet(std::get<fe::ApikeySet>(c.sub));
}

}  // namespace tovi::commands
