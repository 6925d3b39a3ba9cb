// The only ways a handler reaches the extension.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tovi::bridge {

inline constexpr int kOrdinaryTimeoutSec = 5;

// The outcome of one exchange: a decoded JSON value, or a failure message
// (UTF-8, possibly several lines; "Hint:" lines carry advice).
struct BridgeReply {
  std::optional<nlohmann::json> value;
  std::string failure;

  bool ok() const { return value.has_value(); }
  static BridgeReply success(nlohmann::json v) { return {std::move(v), {}}; }
  static BridgeReply fail(std::string message) { return {std::nullopt, std::move(message)}; }
};

// The Bridge port: TOVI_VSCODE_PORT, else the port file, else 8821.
// Resolved once per process, on first use.
std::uint16_t bridgePort();

BridgeReply bridgeGet(std::string_view path);
BridgeReply bridgePost(std::string_view path, const nlohmann::json& body,
                       int seconds = kOrdinaryTimeoutSec);

// Runs COMMAND through /exec/stream, passing its output through live; never
// returns: the process ends with the command's status.
[[noreturn]] void streamExec(const std::string& command, const std::optional<std::string>& cwd,
                             std::uint64_t timeoutSec);

}  // namespace tovi::bridge
