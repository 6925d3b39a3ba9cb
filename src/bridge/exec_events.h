// The exec event stream read as lines, with no I/O of its own: body bytes
// go in, output chunks, error lines and the final exit status come out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tovi::bridge {

// Where the stream's effects go; the real one writes to the process's
// streams, tests record.
class ExecSink {
 public:
  virtual ~ExecSink() = default;
  virtual void out(std::string_view bytes) = 0;
  virtual void err(std::string_view bytes) = 0;
  virtual void errorLine(std::string_view message) = 0;
};

inline constexpr std::string_view kStreamEndedEarly =
    "The command's end was not seen: the stream from the extension ended before its exit "
    "event (editor reloaded or connection lost).";

// How a command that did not end with its own status is reported: a
// time-out as 124, a signal as 128 + its number (as timeout(1) and shells do).
inline constexpr int kTimedOutStatus = 124;
inline constexpr int kSignalBase = 128;

// The status for an integer `exitCode`: itself within 0..255, else 1 (the
// system keeps only the low eight bits, which could turn 256 into success).
int statusFromExitCode(const nlohmann::json& code);

// The number of a signal named as Node.js names it ("SIGKILL"), if known.
std::optional<int> signalNumber(std::string_view name);

// The exit status an `exit` event's data asks for. Prints the time-out and
// start-error lines through `sink`.
int exitStatusOf(const nlohmann::json& data, std::uint64_t timeoutSec, ExecSink& sink);

class ExecEventStream {
 public:
  explicit ExecEventStream(std::uint64_t timeoutSec) : timeoutSec_(timeoutSec) {}

  // Feeds body bytes; false once reading must stop (a line that is not
  // valid UTF-8), after which further input is ignored.
  bool feed(std::string_view bytes, ExecSink& sink);
  // The body has ended: handles a last line without a line feed and
  // returns the status to exit with. A stream that never delivered an
  // `exit` event ends with an error line and status 1.
  int finish(ExecSink& sink);

  bool exitSeen() const { return exitSeen_; }

 private:
  bool line(std::string_view text, ExecSink& sink);

  std::uint64_t timeoutSec_;
  std::string pending_;  // the current, unfinished line
  std::string event_;
  int status_ = 0;
  bool exitSeen_ = false;
  bool stopped_ = false;
};

}  // namespace tovi::bridge
