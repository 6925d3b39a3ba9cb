/*
 * Asks the extension for the container's identity and the key's status, and sends it a new key
 * taken from the command line or standard input.
 */
#include "commands/container.h"

#include <unistd.h>
#include <cerrno>
#include <utility>

#include "base/failure.h"
#include "base/output.h"
#include "base/text.h"
#include "base/utf8.h"
#include "bridge/transport.h"
#include "commands/common.h"

namespace tovi::commands {

namespace route = bridge::route;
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
    // A signal can interrupt the read, which is then tried again. Another error drops what was
    // read so far, so part of a key is not sent.
    if (n < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
  // Checked once at the end, because a character may be split between two reads.
  return base::isValidUtf8(data) ? data : std::string{};
}

}  // namespace

int run(const Container&, Context& ctx) {
  out::printJson(getOrFail(ctx, route::kContainer));
  return 0;
}

int run(const ApikeyStatus&, Context& ctx) {
  // Uses bridge::get, not getOrFail, so that hints can be added to the failure before valueOrFail
  // throws it.
  bridge::BridgeReply reply = bridge::get(ctx.bridge, route::kApikey);
  if (!reply.ok() && reply.failure.find("ENOENT") != std::string::npos) {
    // Older extensions answer the bare code, without the file's name.
    if (reply.failure.find('/') == std::string::npos)
      reply.failure += "\nHint: the key file " + std::string(kKeyPath) + " does not exist.";
    reply.failure += "\nHint: write a key with: tovi-vscode apikey set --stdin";
  }
  out::printJson(valueOrFail(std::move(reply)));
  return 0;
}

int run(const ApikeySet& c, Context& ctx) {
  // --stdin wins over a value on the command line. Its input is trimmed, so a newline after the
  // key is not sent; an argument goes as typed.
  const std::string key = c.stdinFlag ? std::string(base::trim(readStdin())) : c.value.value_or("");
  if (key.empty()) throw base::Failure("no key given — pass a value or use --stdin");
  json answer = postOrFail(ctx, route::kApikey, json{{"value", key}});
  const std::string path = stringMember(answer, "path").value_or(kKeyPath);
  const std::string fingerprint = stringMember(answer, "sha256_8").value_or("?");
  out::printSuccess("API key written to " + cyan(path) + " (sha256 " + fingerprint + ").");
  return 0;
}

}  // namespace tovi::commands
