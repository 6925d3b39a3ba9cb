/*
 * Turns the answer of a buffered exec into a single exit status, trying an integer `exitCode`,
 * then the signal, then the time-out.
 */
#include "commands/exit_status.h"

#include "bridge/exec_events.h"

namespace tovi::commands {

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
    // Stays 1 when no signal is named or its name has no number; signal number 9 gives 128 + 9 =
    // 137.
    status = 1;
    const auto sig = answer.find("signal");
    if (sig != answer.end() && sig->is_string()) {
      if (auto n = bridge::signalNumber(sig->get_ref<const std::string&>()))
        status = kSignalBase + *n;
    }
  }
  // Replaces only a 0, so a timed-out command that reported 3 still gives 3.
  if (timedOut && status == 0) status = kTimedOutStatus;
  return status;
}

}  // namespace tovi::commands
