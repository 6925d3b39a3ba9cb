#include "base/output.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>

#include <utility>
#include <vector>

#include "base/failure.h"
#include "base/text.h"

namespace tovi::out {
namespace {

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw WriteFailed{};
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

std::string styled(std::string_view seq, std::string_view text) {
  std::string s;
  s.reserve(seq.size() + text.size() + kReset.size());
  s.append(seq).append(text).append(kReset);
  return s;
}

}  // namespace

std::string cyan(std::string_view text) {
  return styled(kCyan, text);
}
std::string yellow(std::string_view text) {
  return styled(kYellow, text);
}
std::string dim(std::string_view text) {
  return styled(kDim, text);
}
std::string bold(std::string_view text) {
  return styled(kBold, text);
}

// Lines are written whole with one write(2) each, so stdout needs no
// buffer of its own and the order of stdout and stderr lines is kept.
void writeStdout(std::string_view bytes) {
  writeAll(STDOUT_FILENO, bytes);
}
void writeStderr(std::string_view bytes) {
  writeAll(STDERR_FILENO, bytes);
}

void printSuccess(std::string_view message) {
  std::string line;
  line.append(kGreen).append(kBold).append("OK:").append(kReset).append(" ");
  line.append(message).append("\n");
  writeStdout(line);
}

void printError(std::string_view message) {
  std::string line;
  line.append(kRed).append(kBold).append("ERROR:").append(kReset).append(" ");
  line.append(message).append("\n");
  writeStderr(line);
}

void printHint(std::string_view message) {
  std::string line;
  line.append(kDim).append("Hint:").append(kReset).append(" ");
  line.append(message).append("\n");
  writeStderr(line);
}

std::size_t jsonDepth(const nlohmann::json& value) {
  std::size_t deepest = 0;
  std::vector<std::pair<const nlohmann::json*, std::size_t>> stack{{&value, 0}};
  while (!stack.empty()) {
    auto [v, depth] = stack.back();
    stack.pop_back();
    if (!v->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& child : *v) stack.emplace_back(&child, depth + 1);
  }
  return deepest;
}

std::string formatJson(const nlohmann::json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

void checkPrintable(const nlohmann::json& value) {
  // The writer recurses once per level; an absurdly deep answer would
  // overflow the stack instead of printing.
  if (jsonDepth(value) > kMaxPrintDepth) {
    throw base::Failure("The answer is nested more than " + std::to_string(kMaxPrintDepth) +
                        " levels deep and cannot be printed.");
  }
}

void printJson(const nlohmann::json& value) {
  checkPrintable(value);
  writeStdout(formatJson(value));
}

void printFailure(std::string_view message) {
  printError(message);
  std::string_view rest = message;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("Hint:")) printHint(base::trim(line.substr(5)));
  }
}

}  // namespace tovi::out
