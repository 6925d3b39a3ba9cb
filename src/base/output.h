// Every line the program writes for a person goes through here: the green
// "OK:" line, the red "ERROR:" line, the dim "Hint:" line and indented JSON.
// Escape sequences are always written, terminal or not.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tovi::out {

inline constexpr std::string_view kGreen = "\x1b[32m";
inline constexpr std::string_view kRed = "\x1b[31m";
inline constexpr std::string_view kBold = "\x1b[1m";
inline constexpr std::string_view kDim = "\x1b[2m";
inline constexpr std::string_view kCyan = "\x1b[36m";
inline constexpr std::string_view kYellow = "\x1b[33m";
inline constexpr std::string_view kReset = "\x1b[0m";

// Styled pieces: the sequence, the text, the reset.
std::string cyan(std::string_view text);
std::string yellow(std::string_view text);
std::string dim(std::string_view text);
std::string bold(std::string_view text);

// `text` made safe for a terminal: control characters other than line feed
// and tab (C0, and C1 as U+0080..U+009F) and bytes that are not UTF-8 are
// shown as \xNN or \u00NN, so text from outside cannot move the cursor,
// clear the screen or retitle the window. This program's own style
// sequences (the constants above) pass unchanged, unless the text is all
// from outside (OwnStyles::Escape: a person's answer, a registry entry).
enum class OwnStyles { Keep, Escape };
std::string terminalSafe(std::string_view text, OwnStyles styles = OwnStyles::Keep);
// Text all from outside on one line of ours (a cell, a field): as
// terminalSafe with OwnStyles::Escape, line feed and tab shown as \x0a and
// \x09 too, so a line break cannot forge a row.
std::string oneLineSafe(std::string_view text);

// The tagged lines pass their message through terminalSafe.
void printSuccess(std::string_view message);
void printError(std::string_view message);
void printHint(std::string_view message);
// Indented by two, members sorted by key, invalid UTF-8 replaced, newline.
// A value nested deeper than kMaxPrintDepth is a base::Failure: the writer
// (and a handler's copy) recurses per level, and this depth stays well
// inside a 1 MiB stack, sanitizer builds included.
inline constexpr std::size_t kMaxPrintDepth = 512;
void printJson(const nlohmann::json& value);
// Throws that failure for a value printJson would refuse.
void checkPrintable(const nlohmann::json& value);
// How deeply arrays and objects nest in `value` (a scalar is 0).
std::size_t jsonDepth(const nlohmann::json& value);
// Same text printJson writes, for tests and callers that need the bytes.
std::string formatJson(const nlohmann::json& value);

// A failure as the user sees it: the error line, then one hint line per
// "Hint:" line of the message.
void printFailure(std::string_view message);

// Thrown by every write when the reader has gone (EPIPE, closed
// descriptor). Nobody is left to read an error about it, so the top ends
// quietly with kWriteFailedStatus, what a shell reports for a process
// killed by SIGPIPE. Not a std::exception, so no handler mistakes it for
// one of its own failures.
struct WriteFailed {};
inline constexpr int kWriteFailedStatus = 141;

// A command line the program cannot take, or arguments it refuses before sending.
inline constexpr int kUsageStatus = 2;

// Raw writes used by the exec stream: stdout is flushed at once.
void writeStdout(std::string_view bytes);
void writeStderr(std::string_view bytes);

// Where the writes above (and so every print) go on the calling thread: the
// process's standard output and error, unless a Sink is installed. mcp
// installs one per call it answers in process, so a handler's output is
// that call's and never reaches the protocol's stream.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void out(std::string_view bytes) = 0;
  virtual void err(std::string_view bytes) = 0;
};

// `sink` takes the calling thread's writes while this lives.
class ScopedSink {
 public:
  explicit ScopedSink(Sink& sink);
  ~ScopedSink();
  ScopedSink(const ScopedSink&) = delete;
  ScopedSink& operator=(const ScopedSink&) = delete;

 private:
  Sink* previous_;
};

// A sink that keeps both streams as strings.
struct CapturedOutput : Sink {
  std::string outBytes;
  std::string errBytes;
  void out(std::string_view bytes) override { outBytes.append(bytes); }
  void err(std::string_view bytes) override { errBytes.append(bytes); }
};

}  // namespace tovi::out
