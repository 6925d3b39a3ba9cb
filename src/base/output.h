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

void printSuccess(std::string_view message);
void printError(std::string_view message);
void printHint(std::string_view message);
// Indented by two, members sorted by key, invalid UTF-8 replaced, newline.
// A value nested deeper than kMaxPrintDepth fails through failWith.
inline constexpr std::size_t kMaxPrintDepth = 10000;
void printJson(const nlohmann::json& value);
// How deeply arrays and objects nest in `value` (a scalar is 0).
std::size_t jsonDepth(const nlohmann::json& value);
// Same text printJson writes, for tests and callers that need the bytes.
std::string formatJson(const nlohmann::json& value);

// The common failure path: error line, one hint line per "Hint:" line,
// exit status 1.
[[noreturn]] void failWith(std::string_view message);

// Raw writes used by the exec stream: stdout is flushed at once. They end
// the process quietly when the reader has gone (see writeFailed).
void writeStdout(std::string_view bytes);
void writeStderr(std::string_view bytes);

// Flushes stdout and ends the process with `status`.
[[noreturn]] void exitWith(int status);

}  // namespace tovi::out
