// exec, buffered (--json) or streamed.
#include <climits>
#include <string>
#include <utility>

#include "commands/exec.h"
#include "commands/common.h"
#include "bridge/exec_events.h"
#include "commands/handlers.h"
#include "base/output.h"

namespace tovi::commands {

namespace fe = tovi::cli;

namespace {

constexpr std::uint64_t kBufferedTimeoutSec = 120;
constexpr std::uint64_t kStreamTimeoutSec = 300;
// Room for the extension's own answer after the command's time-out.
constexpr std::uint64_t kAnswerGraceSec = 10;

}  // namespace

int runExec(const fe::Exec& c) {
  if (!c.json) bridge::streamExec(c.command, c.cwd, c.timeout.value_or(kStreamTimeoutSec));

  const std::uint64_t timeout = c.timeout.value_or(kBufferedTimeoutSec);
  json body{{"command", c.command}, {"timeoutSec", timeout}};
  if (c.cwd) body["cwd"] = *c.cwd;
  // The extension reads 0 as its default, so wait for that default then.
  const std::uint64_t serverTimeout = timeout == 0 ? kBufferedTimeoutSec : timeout;
  const std::uint64_t wait =
      serverTimeout > INT_MAX - kAnswerGraceSec ? INT_MAX : serverTimeout + kAnswerGraceSec;
  json answer = valueOrFail(bridge::bridgePost("/exec", body, static_cast<int>(wait)));
  out::printJson(answer);
  return execExitStatus(answer);
}

namespace {
constexpr int kTimedOutStatus = 124;
constexpr int kSignalBase = 128;
}  // namespace

int execExitStatus(const nlohmann::json& answer) {
  if (!answer.is_object()) return 0;
  int status = 0;
  const auto code = answer.find("exitCode");
  const auto timed = answer.find("timedOut");
  const bool timedOut = timed != answer.end() && timed->is_boolean() && timed->get<bool>();
  if (code != answer.end() && code->is_number_integer()) {
    // Handed on as a 32-bit value; the parent sees the low eight bits.
    status = static_cast<int>(code->get<std::int64_t>());
  } else if (code != answer.end() && code->is_null() && !timedOut) {
    status = 1;
    const auto sig = answer.find("signal");
    if (sig != answer.end() && sig->is_string()) {
      if (auto n = bridge::signalNumber(sig->get_ref<const std::string&>()))
        status = kSignalBase + *n;
    }
  }
  if (timedOut && status == 0) status = kTimedOutStatus;
  return status;
}

}  // namespace tovi::commands
