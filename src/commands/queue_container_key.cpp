// queue, container and apikey.
#include <unistd.h>
#include <cstdio>
#include <string>
#include <type_traits>

#include "commands/common.h"
#include "commands/handlers.h"
#include "frontend/output.h"
#include "frontend/utf8.h"

namespace tovi::commands {

namespace fe = tovi::frontend;
using out::cyan;
using out::yellow;

namespace {

// Only shown to the user, when the answer names no path; nothing here opens this file.
constexpr const char* kKeyPath = "/var/run/tovi/api-key";

// Strips whitespace at both ends and keeps any inside. For "  k1\n" the first kept index is 2 and
// the last is 3, so 3 - 2 + 1 = 2 characters remain. Text that is all whitespace gives "", which
// also keeps npos out of the arithmetic.
std::string trimmed(const std::string& text) {
  const char* ws = " \t\r\n\v\f";
  const auto b = text.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return text.substr(b, text.find_last_not_of(ws) - b + 1);
}

// All of standard input; a read error or text that is not UTF-8 gives "".
std::string readStdin() {
  std::string data;
  char buf[8192];
  for (;;) {
    // A pipe may deliver fewer bytes than asked for, so a short read is not the end; only 0 is.
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the call before any data was read, so trying again loses nothing.
      if (errno == EINTR) continue;
      // Drops what was already read, so that a partial key is not taken for a whole one.
      return {};
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
  // Checked on the whole input and not per read, because a multi-byte character may straddle two
  // 8192-byte chunks.
  return fe::isValidUtf8(data) ? data : std::string{};
}

void runQueuePush(const fe::QueuePush& p) {
  json body{{"topic", p.topic}, {"type", p.type}};
  if (p.payload) body["payload"] = jsonOrString(*p.payload);
  if (p.ttl) body["ttlSec"] = *p.ttl;
  json answer = postOrFail("/queue/push", body);
  const std::string id = stringMember(answer, "id").value_or("?");
  out::printSuccess("Queued event " + cyan(id) + " on topic " + yellow(p.topic) + " (depth " +
                    compact(member(answer, "depth")) + ").");
}

void runQueuePull(const fe::QueuePull& p) {
  json body{{"max", p.max}, {"peek", p.peek}};
  if (p.topic) body["topic"] = *p.topic;
  out::printJson(postOrFail("/queue/pull", body));
}

void runQueueClear(const fe::QueueClear& p) {
  json body = json::object();
  if (p.topic) body["topic"] = *p.topic;
  json answer = postOrFail("/queue/clear", body);
  out::printSuccess("Cleared " + compact(member(answer, "cleared")) + " event(s), " +
                    compact(member(answer, "remaining")) + " remaining.");
}

// With --stdin the value argument is ignored. Only standard input is trimmed, as piped text
// commonly ends in a newline; a value argument is sent exactly as given.
void runApikeySet(const fe::ApikeySet& s) {
  const std::string key = s.stdinFlag ? trimmed(readStdin()) : s.value.value_or("");
  if (key.empty()) out::failWith("no key given — pass a value or use --stdin");
  json answer = postOrFail("/apikey", json{{"value", key}});
  const std::string path = stringMember(answer, "path").value_or(kKeyPath);
  const std::string fingerprint = stringMember(answer, "sha256_8").value_or("?");
  out::printSuccess("API key written to " + cyan(path) + " (sha256 " + fingerprint + ").");
}

}  // namespace

void runQueue(const fe::Queue& c) {
  std::visit(
      [](const auto& q) {
        using T = std::decay_t<decltype(q)>;
        // The branches must be `if constexpr`: the lambda is instantiated for each alternative,
        // and a plain `if` would try to compile runQueuePush with the other types. The last branch
        // takes whatever is left, so a new alternative needs its own branch before it.
        if constexpr (std::is_same_v<T, fe::QueuePush>)
          runQueuePush(q);
        else if constexpr (std::is_same_v<T, fe::QueuePull>)
          runQueuePull(q);
        else if constexpr (std::is_same_v<T, fe::QueueStatus>)
          out::printJson(getOrFail("/queue/status"));
        else
          runQueueClear(q);
      },
      c.sub);
}

void runContainer(const fe::Container&) {
  out::printJson(getOrFail("/container"));
}

void runApikey(const fe::Apikey& c) {
  if (std::holds_alternative<fe::ApikeyStatus>(c.sub)) {
    out::printJson(getOrFail("/apikey"));
    return;
  }
  // Anything but ApikeyStatus is taken to be ApikeySet; std::get throws std::bad_variant_access if
  // the variant holds something else.
  runApikeySet(std::get<fe::ApikeySet>(c.sub));
}

}  // namespace tovi::commands
