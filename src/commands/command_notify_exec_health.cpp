// command, notify, exec and health.
#include <climits>
#include <csignal>
#include <string>
#include <utility>

#include "commands/common.h"
#include "commands/exit_status.h"
#include "commands/handlers.h"
#include "frontend/output.h"

namespace tovi::commands {

namespace fe = tovi::frontend;
using out::cyan;
using out::yellow;

namespace {

// Used when no time-out is given and the answer comes in one piece; runExec also counts a time-out
// of 0 as this long.
constexpr std::uint64_t kBufferedTimeoutSec = 120;
constexpr std::uint64_t kStreamTimeoutSec = 300;
// Room for the extension's own answer after the command's time-out.
constexpr std::uint64_t kAnswerGraceSec = 10;

}  // namespace

void runCommand(const fe::Command& c) {
  json body{{"command", c.command}};
  if (c.args) {
    // ARGS that is not JSON is dropped: the command runs without arguments.
    if (auto args = parseWholeJson(*c.args)) body["args"] = std::move(*args);
  }
  auto reply = bridge::bridgePost("/command", body);
  // This test has to come before valueOrFail, which would report the lost answer as a failure. A
  // failed reply to another command still goes there.
  if (!reply.ok() && c.command == kReloadWindowCommand) {
    // The reload takes the answering extension host down with it.
    out::printSuccess("VS Code is reloading.");
    return;
  }
  valueOrFail(std::move(reply));
  out::printSuccess("Executed VS Code command: " + cyan(c.command));
}

void runNotify(const fe::Notify& c) {
  postOrFail("/notify", json{{"message", c.message}, {"level", c.level}});
  out::printSuccess("Showed " + yellow(c.level) + " notification in VS Code.");
}

int runExec(const fe::Exec& c) {
  // The rest of the function is for --json and counts on streamExec not coming back: a return from
  // it would go on to post the command as well.
  if (!c.json) bridge::streamExec(c.command, c.cwd, c.timeout.value_or(kStreamTimeoutSec));

  const std::uint64_t timeout = c.timeout.value_or(kBufferedTimeoutSec);
  json body{{"command", c.command}, {"timeoutSec", timeout}};
  if (c.cwd) body["cwd"] = *c.cwd;
  // The extension reads 0 as its default, so wait for that default then.
  const std::uint64_t serverTimeout = timeout == 0 ? kBufferedTimeoutSec : timeout;
  // The limit is tested by subtraction, before the sum is made, and the wait is capped at INT_MAX
  // because it is passed on as an int. A time-out of 60 waits 70 seconds; 0 counts as 120 and
  // waits 130.
  const std::uint64_t wait =
      serverTimeout > INT_MAX - kAnswerGraceSec ? INT_MAX : serverTimeout + kAnswerGraceSec;
  json answer = valueOrFail(bridge::bridgePost("/exec", body, static_cast<int>(wait)));
  out::printJson(answer);
  return execExitStatus(answer);
}

void runHealth(const fe::Health&) {
  json answer = getOrFail("/health");
  const std::string version = stringMember(answer, "version").value_or("?");
  std::string port;
  const json* p = member(answer, "port");
  // The JSON library keeps unsigned and signed integers apart, so both forms are tried. A missing,
  // negative, fractional or text port falls through to the port this side is set to use.
  if (p && p->is_number_unsigned()) {
    port = std::to_string(p->get<std::uint64_t>());
  } else if (p && p->is_number_integer() && p->get<std::int64_t>() >= 0) {
    port = std::to_string(p->get<std::int64_t>());
  } else {
    port = std::to_string(bridge::bridgePort());
  }
  const std::string head =
      "Tovi VS Code extension v" + cyan(version) + " running on port " + cyan(port);
  const json* verbs = member(answer, "verbs");
  if (verbs && verbs->is_array() && !verbs->empty()) {
    std::string list;
    bool first = true;
    for (const json& v : *verbs) {
      // Skipped before the comma is written, so an entry that is not text leaves no stray
      // separator: ["a", 1, "b"] is listed as "a, b".
      if (!v.is_string()) continue;
      if (!first) list += ", ";
      first = false;
      list += v.get<std::string>();
    }
    out::printSuccess(head + " (" + std::to_string(verbs->size()) + " verbs).");
    out::writeStdout(out::dim(list) + "\n");
  } else {
    out::printSuccess(head + ".");
    out::printHint(
        "Extension predates verb reporting — reload VS Code to activate the newly installed "
        "version.");
  }
}

}  // namespace tovi::commands
