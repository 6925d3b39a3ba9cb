#include "bridge/reply.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/text.h"
#include "base/utf8.h"
#include "bridge/protocol.h"

namespace tovi::bridge {
namespace {

// nlohmann words its errors as "[json.exception.parse_error.101] parse error
// at line L, column C: <what>"; users get "<what> at line L column C".
std::string describeParseError(const std::string& what) {
  constexpr std::string_view kAt = "parse error at line ";
  std::string_view w = what;
  if (w.starts_with("[json.exception.")) w.remove_prefix(std::min(w.size(), w.find("] ") + 2));
  auto at = w.find(kAt);
  if (at == std::string_view::npos) return std::string(w);
  std::string_view rest = w.substr(at + kAt.size());
  unsigned line = 0, column = 0;
  auto r1 = std::from_chars(rest.data(), rest.data() + rest.size(), line);
  rest = rest.substr(static_cast<std::size_t>(r1.ptr - rest.data()));
  if (r1.ec != std::errc{} || !rest.starts_with(", column ")) return what;
  rest.remove_prefix(9);
  auto r2 = std::from_chars(rest.data(), rest.data() + rest.size(), column);
  rest = rest.substr(static_cast<std::size_t>(r2.ptr - rest.data()));
  if (r2.ec != std::errc{} || !rest.starts_with(": ")) return what;
  rest.remove_prefix(2);
  return std::string(rest) + " at line " + std::to_string(line) + " column " +
         std::to_string(column);
}

}  // namespace

namespace {

// The request line, Host and the secret.
std::string requestHead(std::string_view method, std::string_view path, const Endpoint& to) {
  std::string r(method);
  r.append(" ").append(path).append(" HTTP/1.1\r\nHost: 127.0.0.1:").append(std::to_string(to.port));
  r.append("\r\n").append(kSecretHeader).append(": ").append(to.secret).append("\r\n");
  return r;
}

}  // namespace

std::string buildGetRequest(std::string_view path, const Endpoint& to) {
  std::string r = requestHead("GET", path, to);
  r.append("Connection: close\r\n\r\n");
  return r;
}

std::string buildPostRequest(std::string_view path, const nlohmann::json& body,
                             const Endpoint& to) {
  const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string r = requestHead("POST", path, to);
  r.append("Content-Type: application/json\r\nContent-Length: ");
  r.append(std::to_string(text.size())).append("\r\nConnection: close\r\n\r\n").append(text);
  return r;
}

std::string_view pickJsonText(std::string_view body) {
  auto open = body.find('{');
  if (open == std::string_view::npos) return base::trim(body);
  auto close = body.rfind('}');
  // A "}" before the first "{" closes nothing: the text then runs to the
  // end of the body, which can never parse, so the answer is reported as
  // invalid JSON rather than sliced backwards.
  if (close == std::string_view::npos || close < open) return body.substr(open);
  return body.substr(open, close - open + 1);
}

JsonParse parseJson(std::string_view text) {
  try {
    return {nlohmann::json::parse(text), {}};
  } catch (const nlohmann::json::exception& e) {
    return {std::nullopt, describeParseError(e.what())};
  }
}

namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
// A chunk-size line longer than this is not one.
constexpr std::size_t kMaxChunkLine = 1024;

using base::equalsIgnoringCase;
using base::parseCount;

std::string onPort(const Arrival& a) {
  return "the tovi-vscode extension on port " + std::to_string(a.port);
}

constexpr std::string_view kSilenceHint =
    "\nHint: The extension may be reloading or stuck; reload the VS Code window and try again.";

// Body bytes an error status without error text shows, on its one line.
constexpr std::size_t kExcerptBytes = 200;

// An error status whose body gives no error text: the status, and the body
// when there is one, white space folded so it stays one line.
std::string statusFailure(std::size_t status, std::string_view text, const Arrival& a) {
  std::string message = "The tovi-vscode extension on port " + std::to_string(a.port) +
                        " answered with status " + std::to_string(status) + " and no error message";
  if (text.empty()) return message + ".";
  std::size_t cut = text.size();
  if (cut > kExcerptBytes) {
    // Not inside a character: back up over its continuation bytes.
    cut = kExcerptBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  }
  message += ": ";
  bool space = false;
  for (char c : text.substr(0, cut)) {
    if (base::kWhiteSpace.find(c) != std::string_view::npos) {
      space = true;
      continue;
    }
    if (space) message += ' ';
    space = false;
    message += c;
  }
  if (cut < text.size()) message += "\xe2\x80\xa6";  // …
  return message;
}

constexpr std::string_view kStaleEntryHint =
    "\nHint: The window's registry entry may be stale (its editor restarted, or another "
    "program took its port); run tovi-vscode windows to list the open windows.";

// The window did not take our secret: its own words, when it gave any.
BridgeReply unauthorized(std::string_view body) {
  std::string why = "the window refused the request (status 401)";
  if (auto parsed = parseJson(pickJsonText(body)); parsed.value && parsed.value->is_object()) {
    auto it = parsed.value->find("error");
    if (it != parsed.value->end() && it->is_string()) why = it->get<std::string>();
  }
  return BridgeReply::fail("VS Code error: " + why + std::string(kStaleEntryHint),
                           Problem::Unauthorized);
}

}  // namespace

void AnswerEnd::readHeaders(std::string_view head) {
  bool lengthValid = true;
  std::optional<std::size_t> length;
  bool first = true;
  while (!head.empty()) {
    auto eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    head = eol == std::string_view::npos ? std::string_view{} : head.substr(eol + 2);
    if (first) {
      first = false;
      // "HTTP/1.1 204 No Content": the code is the second word.
      auto sp = line.find(' ');
      if (sp != std::string_view::npos) {
        status_ = parseCount(line.substr(sp + 1, 3), 10).value_or(0);
      }
      continue;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = base::trim(line.substr(0, colon));
    std::string_view value = base::trim(line.substr(colon + 1));
    if (equalsIgnoringCase(name, "Content-Length")) {
      auto n = parseCount(value, 10);
      if (!n || (length && *length != *n)) lengthValid = false;
      length = n;
    } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
      const std::size_t last = value.rfind(',');
      chunked_ = equalsIgnoringCase(
          base::trim(last == std::string_view::npos ? value : value.substr(last + 1)), "chunked");
    }
  }
  // These never carry a body, whatever the headers say.
  if (status_ == 204 || status_ == 304) {
    length_ = 0;
    chunked_ = false;
  } else if (!chunked_ && lengthValid) {
    length_ = length;
  }
}

bool AnswerEnd::chunksEnded(std::string_view body) {
  for (;;) {
    auto eol = body.find("\r\n", chunkAt_);
    if (eol == std::string_view::npos) {
      // A runaway size line: the framing is not to be trusted, the close decides.
      if (body.size() - chunkAt_ > kMaxChunkLine) chunked_ = false;
      return false;
    }
    std::string_view sizeText = body.substr(chunkAt_, eol - chunkAt_);
    sizeText = base::trim(sizeText.substr(0, sizeText.find(';')));
    auto size = parseCount(sizeText, 16);
    if (!size) {
      chunked_ = false;
      return false;
    }
    const std::size_t data = eol + 2;
    if (*size == 0) {
      // The last chunk, then trailer lines up to an empty one.
      std::string_view rest = body.substr(data);
      return rest.starts_with("\r\n") || rest.find(kHeadEnd) != std::string_view::npos;
    }
    if (body.size() - data < *size || body.size() - data - *size < 2) return false;
    if (body.substr(data + *size, 2) != "\r\n") {
      chunked_ = false;
      return false;
    }
    chunkAt_ = data + *size + 2;
  }
}

bool AnswerEnd::reached(std::string_view raw, bool closed) {
  if (ended_) return true;
  if (bodyStart_ == std::string_view::npos) {
    auto sep = raw.find(kHeadEnd, searched_ < 3 ? 0 : searched_ - 3);
    searched_ = raw.size();
    if (sep == std::string_view::npos) return false;
    bodyStart_ = sep + kHeadEnd.size();
    readHeaders(raw.substr(0, sep));
  }
  std::string_view body = raw.substr(bodyStart_);
  if (length_) {
    ended_ = body.size() >= *length_;
  } else if (chunked_) {
    // A chunk framing that goes wrong clears chunked_: the close decides then.
    ended_ = chunksEnded(body) || (!chunked_ && closed);
  } else {
    ended_ = closed;  // no length: the body runs to the close
  }
  return ended_;
}

BridgeReply interpretResponse(std::string_view raw, const Arrival& arrival) {
  AnswerEnd end;
  const bool whole = end.reached(raw, !arrival.timedOut);
  if (raw.size() > kMaxAnswerBytes ||
      (end.declaredLength() && *end.declaredLength() > kMaxAnswerBytes)) {
    return BridgeReply::fail("The answer from " + onPort(arrival) + " is larger than " +
                             std::to_string(kMaxAnswerBytes >> 20) + " MiB and was refused.");
  }
  if (raw.empty()) {
    if (arrival.timedOut) {
      return BridgeReply::fail("No answer from " + onPort(arrival) + " within " +
                                   std::to_string(arrival.seconds) + " s." + std::string(kSilenceHint),
                               Problem::TimedOut);
    }
    return BridgeReply::fail("No answer from " + onPort(arrival) +
                                 ": it closed the connection without answering." +
                                 std::string(kSilenceHint),
                             Problem::HungUp);
  }
  if (!whole) {
    const std::string got = std::to_string(raw.size()) + " bytes";
    if (arrival.timedOut) {
      return BridgeReply::fail("No whole answer from " + onPort(arrival) + " within " +
                                   std::to_string(arrival.seconds) + " s (" + got + " arrived)." +
                                   std::string(kSilenceHint),
                               Problem::TimedOut);
    }
    return BridgeReply::fail("The answer from " + onPort(arrival) +
                                 " was cut short: the connection closed after " + got + "." +
                                 std::string(kSilenceHint),
                             Problem::HungUp);
  }
  // Bytes after a declared length are not part of the answer.
  if (end.declaredLength()) raw = raw.substr(0, end.bodyStart() + *end.declaredLength());
  if (!base::isValidUtf8(raw)) {
    return BridgeReply::fail("The answer from " + onPort(arrival) + " is not valid UTF-8.");
  }
  std::string_view body = raw.substr(end.bodyStart());
  if (end.status() == 401) return unauthorized(body);
  std::string_view text = pickJsonText(body);
  // An error status is a failure whatever its body holds, and so is an
  // error member; its text, when it has some, is the message.
  bool failed = end.status() >= 400;
  if (text.empty()) {
    if (failed) return BridgeReply::fail(statusFailure(end.status(), text, arrival));
    return BridgeReply::success(nlohmann::json{{"ok", true}});
  }
  JsonParse parsed = parseJson(text);
  if (!parsed.value) {
    std::string message = "Invalid JSON: " + parsed.reason + "\nBody: ";
    message.append(text);
    return BridgeReply::fail(std::move(message));
  }
  if (parsed.value->is_object()) {
    auto it = parsed.value->find("error");
    if (it != parsed.value->end() && it->is_string()) {
      const auto& error = it->get_ref<const std::string&>();
      if (!error.empty()) return BridgeReply::fail("VS Code error: " + error);
      failed = true;
    }
  }
  if (failed) return BridgeReply::fail(statusFailure(end.status(), text, arrival));
  return BridgeReply::success(std::move(*parsed.value));
}

std::string connectionFailure(std::uint16_t port) {
  return "Cannot connect to tovi-vscode extension on port " + std::to_string(port) + ".";
}

}  // namespace tovi::bridge
