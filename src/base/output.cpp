#include "base/output.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>

#include <utility>
#include <vector>

#include "base/failure.h"
#include "base/text.h"
#include "base/utf8.h"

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

constexpr std::string_view kOwnStyles[] = {kGreen, kRed, kBold, kDim, kCyan, kYellow, kReset};

void appendEscaped(std::string& out, std::string_view prefix, unsigned value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.append(prefix);
  out.push_back(kHex[(value >> 4) & 0xF]);
  out.push_back(kHex[value & 0xF]);
}

// The length of the UTF-8 sequence a lead byte starts; 0 for a byte that
// cannot start one.
std::size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

std::string terminalSafe(std::string_view text, OwnStyles styles) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0x1b && styles == OwnStyles::Keep) {
      const auto own = std::find_if(std::begin(kOwnStyles), std::end(kOwnStyles),
                                    [&](std::string_view seq) { return text.substr(i).starts_with(seq); });
      if (own != std::end(kOwnStyles)) {
        out.append(*own);
        i += own->size();
        continue;
      }
    }
    if (c < 0x20 && c != '\n' && c != '\t') {
      appendEscaped(out, "\\x", c);
      ++i;
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else {
      const std::size_t n = sequenceLength(c);
      if (n == 0 || i + n > text.size() || !base::isValidUtf8(text.substr(i, n))) {
        appendEscaped(out, "\\x", c);
        ++i;
      } else if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
        appendEscaped(out, "\\u00", static_cast<unsigned char>(text[i + 1]));  // C1
        i += 2;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
    }
  }
  return out;
}

std::string oneLineSafe(std::string_view text) {
  std::string line;
  for (char c : terminalSafe(text, OwnStyles::Escape)) {
    if (c == '\n') {
      line += "\\x0a";
    } else if (c == '\t') {
      line += "\\x09";
    } else {
      line += c;
    }
  }
  return line;
}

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

namespace {
thread_local Sink* tCurrentSink = nullptr;
}  // namespace

ScopedSink::ScopedSink(Sink& sink) : previous_(tCurrentSink) {
  tCurrentSink = &sink;
}
ScopedSink::~ScopedSink() {
  tCurrentSink = previous_;
}

// Lines are written whole with one write(2) each, so stdout needs no
// buffer of its own and the order of stdout and stderr lines is kept.
void writeStdout(std::string_view bytes) {
  if (tCurrentSink) return tCurrentSink->out(bytes);
  writeAll(STDOUT_FILENO, bytes);
}
void writeStderr(std::string_view bytes) {
  if (tCurrentSink) return tCurrentSink->err(bytes);
  writeAll(STDERR_FILENO, bytes);
}

void printSuccess(std::string_view message) {
  std::string line;
  line.append(kGreen).append(kBold).append("OK:").append(kReset).append(" ");
  line.append(terminalSafe(message)).append("\n");
  writeStdout(line);
}

void printError(std::string_view message) {
  std::string line;
  line.append(kRed).append(kBold).append("ERROR:").append(kReset).append(" ");
  line.append(terminalSafe(message)).append("\n");
  writeStderr(line);
}

void printHint(std::string_view message) {
  std::string line;
  line.append(kDim).append("Hint:").append(kReset).append(" ");
  line.append(terminalSafe(message)).append("\n");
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
  const std::string text = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  // JSON escapes only U+0000..U+001F; a terminal may obey U+0080..U+009F
  // too (U+009B is CSI), so they are written as \u escapes. The text is
  // valid UTF-8 here, so 0xC2 is always a lead byte.
  std::string out;
  out.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
    if (static_cast<unsigned char>(text[i]) == 0xC2 && next >= 0x80 && next < 0xA0) {
      appendEscaped(out, "\\u00", next);
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  out.push_back('\n');
  return out;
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
  // The error's own lines first, then each "Hint:" line once, styled as a hint.
  std::string error;
  std::vector<std::string_view> hints;
  std::string_view rest = message;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    std::string_view bare = line;
    if (!bare.empty() && bare.back() == '\r') bare.remove_suffix(1);
    if (bare.starts_with("Hint:")) {
      hints.push_back(base::trim(bare.substr(5)));
    } else {
      if (!error.empty()) error += '\n';
      error.append(line);
    }
  }
  printError(error);
  for (std::string_view h : hints) printHint(h);
}

}  // namespace tovi::out
