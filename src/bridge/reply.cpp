#include "bridge/reply.h"

#include <algorithm>
#include <charconv>

#include "base/text.h"
#include "base/utf8.h"

namespace tovi::bridge {
namespace {

nlohmann::json marker(std::string_view member) {
  nlohmann::json v = {{"ok", true}};
  if (!member.empty()) v[std::string(member)] = true;
  return v;
}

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

std::string buildGetRequest(std::string_view path, std::uint16_t port) {
  std::string r = "GET ";
  r.append(path).append(" HTTP/1.1\r\nHost: 127.0.0.1:").append(std::to_string(port));
  r.append("\r\nConnection: close\r\n\r\n");
  return r;
}

std::string buildPostRequest(std::string_view path, const nlohmann::json& body,
                             std::uint16_t port) {
  const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string r = "POST ";
  r.append(path).append(" HTTP/1.1\r\nHost: 127.0.0.1:").append(std::to_string(port));
  r.append("\r\nContent-Type: application/json\r\nContent-Length: ");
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

BridgeReply interpretResponse(std::string_view raw) {
  if (raw.empty() || !base::isValidUtf8(raw)) return BridgeReply::success(marker("timeout"));
  auto sep = raw.find("\r\n\r\n");
  if (sep == std::string_view::npos) return BridgeReply::success(marker("partial"));
  std::string_view text = pickJsonText(raw.substr(sep + 4));
  if (text.empty()) return BridgeReply::success(marker(""));
  JsonParse parsed = parseJson(text);
  if (!parsed.value) {
    std::string message = "Invalid JSON: " + parsed.reason + "\nBody: ";
    message.append(text);
    return BridgeReply::fail(std::move(message));
  }
  if (parsed.value->is_object()) {
    auto it = parsed.value->find("error");
    if (it != parsed.value->end() && it->is_string()) {
      return BridgeReply::fail("VS Code error: " + it->get<std::string>());
    }
  }
  return BridgeReply::success(std::move(*parsed.value));
}

std::string connectionFailure(std::uint16_t port) {
  return "Cannot connect to tovi-vscode extension on port " + std::to_string(port) +
         ".\nHint: The extension may not be installed or VS Code needs a window reload.\n"
         "Install with: tovi-vscode install";
}

}  // namespace tovi::bridge
