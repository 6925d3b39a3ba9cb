/*
 * Turns event-stream bytes into output chunks, error lines and one exit status. feed cuts the
 * bytes into lines, keeping an unfinished one in pending_, and line remembers the latest event
 * name and applies it to the data lines that follow. An exit event goes through exitStatusOf,
 * whose result is stored until finish returns it. Call finish once after the last feed: it handles
 * a leftover line and decides what a missing exit event means.
 */
#include "bridge/exec_events.h"

#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "base/utf8.h"

namespace tovi::bridge {
namespace {

// The names Node.js reports for a child ended by a signal.
constexpr std::pair<std::string_view, int> kSignals[] = {
    {"SIGHUP", SIGHUP},       {"SIGINT", SIGINT},   {"SIGQUIT", SIGQUIT},     {"SIGILL", SIGILL},
    {"SIGTRAP", SIGTRAP},     {"SIGABRT", SIGABRT}, {"SIGIOT", SIGIOT},       {"SIGBUS", SIGBUS},
    {"SIGFPE", SIGFPE},       {"SIGKILL", SIGKILL}, {"SIGUSR1", SIGUSR1},     {"SIGSEGV", SIGSEGV},
    {"SIGUSR2", SIGUSR2},     {"SIGPIPE", SIGPIPE}, {"SIGALRM", SIGALRM},     {"SIGTERM", SIGTERM},
    {"SIGSTKFLT", SIGSTKFLT}, {"SIGCHLD", SIGCHLD}, {"SIGCONT", SIGCONT},     {"SIGSTOP", SIGSTOP},
    {"SIGTSTP", SIGTSTP},     {"SIGTTIN", SIGTTIN}, {"SIGTTOU", SIGTTOU},     {"SIGURG", SIGURG},
    {"SIGXCPU", SIGXCPU},     {"SIGXFSZ", SIGXFSZ}, {"SIGVTALRM", SIGVTALRM}, {"SIGPROF", SIGPROF},
    {"SIGWINCH", SIGWINCH},   {"SIGIO", SIGIO},     {"SIGPOLL", SIGPOLL},     {"SIGPWR", SIGPWR},
    {"SIGSYS", SIGSYS},
};

// The usual output event, {"data":"..."}, decoded without the general
// parser, which goes byte by byte: runs between escapes are copied whole.
// Anything else (a \u escape, another shape) is left to the parser.
std::optional<std::string> plainDataMember(std::string_view j) {
  constexpr std::string_view head = "{\"data\":\"";
  constexpr std::string_view tail = "\"}";
  // The length test keeps head and tail from sharing a quote: {"data":"} is 10 bytes and matches
  // both, yet the two need 11. Without it the substr length below would wrap.
  if (j.size() < head.size() + tail.size() || !j.starts_with(head) || !j.ends_with(tail)) {
    return std::nullopt;
  }
  std::string_view s = j.substr(head.size(), j.size() - head.size() - tail.size());
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    // memchr per character: find_first_of would call it once per byte.
    const void* bs = std::memchr(s.data(), '\\', s.size());
    const size_t k =
        bs == nullptr ? s.size() : static_cast<size_t>(static_cast<const char*>(bs) - s.data());
    // A bare quote here means the string ended earlier, as in {"data":"a","x":"b"}.
    if (std::memchr(s.data(), '"', k) != nullptr) return std::nullopt;  // another shape
    for (size_t i = 0; i < k; ++i) {
      // Raw control characters are not JSON: the parser decides such lines.
      if (static_cast<unsigned char>(s[i]) < 0x20) return std::nullopt;
    }
    out.append(s.substr(0, k));
    if (k == s.size()) break;
    // A backslash as the last byte escapes the quote that was taken for the closing one, so this
    // is not the plain shape after all.
    if (k + 1 >= s.size()) return std::nullopt;
    switch (s[k + 1]) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      default: return std::nullopt;
    }
    // Drops the run and its two-byte escape: for a\nb, k is 1, three bytes go and b remains.
    s.remove_prefix(k + 2);
  }
  return out;
}

}  // namespace

int statusFromExitCode(const nlohmann::json& code) {
  if (code.is_number_unsigned()) {
    // Read as unsigned so that a value above the signed 64-bit range is not taken for a negative
    // one.
    const auto n = code.get<std::uint64_t>();
    return n <= 255 ? static_cast<int>(n) : 1;
  }
  if (code.is_number_integer()) {
    const auto n = code.get<std::int64_t>();
    return n >= 0 && n <= 255 ? static_cast<int>(n) : 1;
  }
  return 1;
}

std::optional<int> signalNumber(std::string_view name) {
  for (const auto& [n, number] : kSignals) {
    if (n == name) return number;
  }
  return std::nullopt;
}

int exitStatusOf(const nlohmann::json& data, std::uint64_t timeoutSec, ExecSink& sink) {
  auto member = [&](const char* key) -> const nlohmann::json* {
    if (!data.is_object()) return nullptr;
    auto it = data.find(key);
    return it == data.end() ? nullptr : &*it;
  };
  const nlohmann::json* code = member("exitCode");
  // True for signed and unsigned integers alike; null, a string or 1.0 counts as no code.
  const bool hasCode = code != nullptr && code->is_number_integer();
  int status = hasCode ? statusFromExitCode(*code) : 0;
  const nlohmann::json* timedOut = member("timedOut");
  const bool didTimeOut = timedOut != nullptr && timedOut->is_boolean() && timedOut->get<bool>();
  if (didTimeOut) {
    sink.errorLine("Command timed out after " + std::to_string(timeoutSec) + "s.");
    // A nonzero exit code outranks the time-out; a zero or absent one becomes 124.
    if (status == 0) status = kTimedOutStatus;
  }
  const nlohmann::json* capped = member("outputCapped");
  if (capped != nullptr && capped->is_boolean() && capped->get<bool>())
    sink.errorLine("Output cap reached: the command was stopped after 4 MiB of output.");
  const nlohmann::json* error = member("error");
  const bool hasError = error != nullptr && error->is_string();
  if (hasError) {
    sink.errorLine(error->get_ref<const std::string&>());
    // After a time-out the status is already nonzero, so a start error adds its message but leaves
    // the number alone.
    if (status == 0) status = 1;
  }
  // No code, no time-out, no start error: the command was ended some other
  // way (a signal, the output cap), which must not read as success.
  if (!hasCode && !didTimeOut && !hasError) {
    status = 1;
    const nlohmann::json* signal = member("signal");
    if (signal != nullptr && signal->is_string()) {
      // SIGKILL is 9 and gives 137; a name missing from the table leaves the 1 set above.
      if (auto n = signalNumber(signal->get_ref<const std::string&>())) status = kSignalBase + *n;
    }
  }
  return status;
}

// Lines that lie whole within `bytes` are handled in place; text is copied when a line spans
// calls. One call may deliver many events to the sink before it returns.
bool ExecEventStream::feed(std::string_view bytes, ExecSink& sink) {
  while (!stopped_ && !bytes.empty()) {
    auto nl = bytes.find('\n');
    if (nl == std::string_view::npos) {
      pending_.append(bytes);
      break;
    }
    std::string_view text = bytes.substr(0, nl);
    bytes.remove_prefix(nl + 1);
    if (!pending_.empty()) {
      pending_.append(text);
      std::string whole = std::move(pending_);
      // Emptied before line runs, so a sink that throws does not leave this text to be glued to
      // the next line.
      pending_.clear();
      if (!line(whole, sink)) stopped_ = true;
    } else if (!line(text, sink)) {
      stopped_ = true;
    }
  }
  return !stopped_;
}

int ExecEventStream::finish(ExecSink& sink) {
  if (!stopped_ && !pending_.empty()) {
    std::string last = std::move(pending_);
    pending_.clear();
    // The result can be ignored because no further line follows.
    line(last, sink);
  }
  stopped_ = true;
  if (!exitSeen_) {
    sink.errorLine(kStreamEndedEarly);
    return 1;
  }
  return status_;
}

bool ExecEventStream::line(std::string_view text, ExecSink& sink) {
  if (text.ends_with('\r')) text.remove_suffix(1);
  // Checked on whole lines, not on fed pieces, so a character split between two reads is joined
  // before it is judged.
  if (!base::isValidUtf8(text)) return false;
  if (text.starts_with("event: ")) {
    // The name stays in force until another event line replaces it; blank lines do not reset it.
    event_ = text.substr(7);
    return true;
  }
  if (!text.starts_with("data: ")) return true;
  if (event_ == "stdout" || event_ == "stderr") {
    if (auto chunk = plainDataMember(text.substr(6))) {
      event_ == "stdout" ? sink.out(*chunk) : sink.err(*chunk);
      return true;
    }
  }
  auto data = nlohmann::json::parse(text.substr(6), nullptr, /*allow_exceptions=*/false);
  // Data that is not JSON is skipped and reading goes on, unlike invalid UTF-8, which stops the
  // stream.
  if (data.is_discarded()) return true;
  if (event_ == "stdout" || event_ == "stderr") {
    if (data.is_object()) {
      auto it = data.find("data");
      if (it != data.end() && it->is_string()) {
        const auto& chunk = it->get_ref<const std::string&>();
        event_ == "stdout" ? sink.out(chunk) : sink.err(chunk);
      }
    }
  } else if (event_ == "exit") {
    // Set for any data that parses, even without known members, where exitStatusOf gives 1. A
    // later exit event would replace the status.
    exitSeen_ = true;
    status_ = exitStatusOf(data, timeoutSec_, sink);
  }
  return true;
}

}  // namespace tovi::bridge
