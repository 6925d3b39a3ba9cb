// The request texts and the reading of an answer, apart from the socket
// that carries them, so every byte sequence can be tried in tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tovi::bridge {

// The outcome of one exchange: a decoded JSON value, or a failure message
// (UTF-8, possibly several lines; "Hint:" lines carry advice).
struct BridgeReply {
  std::optional<nlohmann::json> value;
  std::string failure;

  bool ok() const { return value.has_value(); }
  static BridgeReply success(nlohmann::json v) { return {std::move(v), {}}; }
  static BridgeReply fail(std::string message) { return {std::nullopt, std::move(message)}; }
};

std::string buildGetRequest(std::string_view path, std::uint16_t port);
// The body is compact JSON with sorted keys; invalid UTF-8 is replaced.
std::string buildPostRequest(std::string_view path, const nlohmann::json& body, std::uint16_t port);

// Everything the server sent, from status line to close, as a reply.
BridgeReply interpretResponse(std::string_view raw);

// The JSON text inside a body: first "{" through last "}" (or the end when
// no "}" follows it); without "{", the trimmed body.
std::string_view pickJsonText(std::string_view body);

// Parses `text` or describes why not: "<what> at line L column C".
struct JsonParse {
  std::optional<nlohmann::json> value;
  std::string reason;
};
JsonParse parseJson(std::string_view text);

std::string connectionFailure(std::uint16_t port);

}  // namespace tovi::bridge
