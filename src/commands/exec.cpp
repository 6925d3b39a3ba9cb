/*
 * Runs a command through the extension in one of two ways. Without --json, runStreamed passes
 * output on through ProcessSink as it arrives and returns the stream's status. With --json the
 * whole answer is awaited, execExitStatus works out the status from it, and the answer is then
 * printed. Both ways throw base::Failure when the request fails.
 */
#include "commands/exec.h"

#include <climits>
#include <utility>

#include "base/failure.h"
#include "base/output.h"
#include "bridge/exec_events.h"
#include "bridge/exec_stream.h"
#include "commands/common.h"

namespace tovi::commands {

namespace {

// The stream's output goes straight to this process's own streams.
class ProcessSink final : public bridge::ExecSink {
 public:
  // Before "::" only namespaces and types are looked up, so out::writeStdout reaches the namespace
  // although this member is called out as well.
  void out(std::string_view bytes) override { out::writeStdout(bytes); }
  void err(std::string_view bytes) override { out::writeStderr(bytes); }
  void errorLine(std::string_view message) override { out::printError(message); }
};

int runStreamed(const Exec& c, Context& ctx) {
  ProcessSink sink;
  auto outcome = bridge::streamExec(ctx.bridge.endpoint(), c.command, c.cwd,
                                    c.timeout.value_or(bridge::kExecStreamTimeoutSec), sink);
  if (outcome.failure) {
    // The bridge's note is added only when the extension could not be reached; other failures keep
    // their message alone.
    throw base::Failure(*outcome.failure +
                        (outcome.unreachable ? ctx.bridge.unreachableNote() : std::string()));
  }
  return outcome.status;
}

}  // namespace

int run(const Exec& c, Context& ctx) {
  if (!c.json) return runStreamed(c, ctx);

  const std::uint64_t timeout = c.timeout.value_or(bridge::kExecBufferedTimeoutSec);
  json body{{"command", c.command}, {"timeoutSec", timeout}};
  if (c.cwd) body["cwd"] = *c.cwd;
  // The extension reads 0 as its default, so wait for that default then.
  const std::uint64_t serverTimeout = timeout == 0 ? bridge::kExecBufferedTimeoutSec : timeout;
  constexpr std::uint64_t kGrace = bridge::kExecAnswerGraceSec;
  // Compared before adding, since the result has to fit the int that post takes.
  const std::uint64_t wait = serverTimeout > INT_MAX - kGrace ? INT_MAX : serverTimeout + kGrace;
  json answer =
      valueOrFail(bridge::post(ctx.bridge, bridge::route::kExec, body, static_cast<int>(wait)));
  // Judged before printing: a caller reading stdout must not take an
  // answer the status refuses.
  const int status = execExitStatus(answer);
  out::printJson(answer);
  return status;
}

// A number goes through statusFromExitCode; a null code without a time-out is treated as an end by
// signal. An answer with neither an exit code nor a time-out gives 0.
int execExitStatus(const nlohmann::json& answer) {
  if (!answer.is_object()) return 0;
  int status = 0;
  const auto code = answer.find("exitCode");
  const auto timed = answer.find("timedOut");
  const bool timedOut = timed != answer.end() && timed->is_boolean() && timed->get<bool>();
  // A process's exit status is 0..255; anything else is no status at all,
  // and reading it as 0 would report success.
  const bool isStatus = code != answer.end() && code->is_number_integer() &&
                        (code->is_number_unsigned() ? code->get<std::uint64_t>() <= 255
                                                    : code->get<std::int64_t>() >= 0 &&
                                                          code->get<std::int64_t>() <= 255);
  // 256, -1, 2.5 and "1" all throw here; a null or missing code goes on to the cases below.
  if (code != answer.end() && !code->is_null() && !isStatus) {
    throw base::Failure("The extension's answer has an exit code that is not one: " +
                        compact(&*code) + " (an exit status is a whole number from 0 to 255).");
  }
  if (isStatus) {
    status = bridge::statusFromExitCode(*code);
  } else if (code != answer.end() && code->is_null() && !timedOut) {
    // Stays 1 when the signal is missing or its name is unknown, so a process without an exit code
    // does not pass for a success.
    status = 1;
    const auto sig = answer.find("signal");
    if (sig != answer.end() && sig->is_string()) {
      if (auto n = bridge::signalNumber(sig->get_ref<const std::string&>()))
        status = bridge::kSignalBase + *n;
    }
  }
  // A time-out replaces only a status of 0. With a null code and timedOut true, the signal branch
  // was skipped and this sets the status; a non-zero status from the command is kept.
  if (timedOut && status == 0) status = bridge::kTimedOutStatus;
  return status;
}

}  // namespace tovi::commands
