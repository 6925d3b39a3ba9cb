// The protocol side of the MCP server, without processes or descriptors: a
// line in, the messages to write and the call to start or stop out. The
// server (server.h) runs the calls and reports their ends back.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/tools.h"

namespace tovi::mcp {

// The revision offered first, then the older ones a client may ask for.
inline constexpr std::string_view kProtocolVersions[] = {"2025-11-25", "2025-06-18",
                                                         "2025-03-26", "2024-11-05"};

// JSON-RPC error codes.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;

// A line longer than this is refused unread.
inline constexpr std::size_t kMaxLineBytes = 8u << 20;
// Nesting deeper than this in a message is refused.
inline constexpr std::size_t kMaxMessageDepth = 64;
// Tool calls running at once.
inline constexpr std::size_t kMaxCalls = 32;

struct CallStart {
  nlohmann::json id;
  const Tool* tool = nullptr;
  std::vector<std::string> commandLine;
  std::optional<nlohmann::json> progressToken;
};

struct Reaction {
  std::vector<nlohmann::json> messages;
  std::optional<CallStart> start;
  std::optional<nlohmann::json> cancel;  // the id of a call to stop
};

class Session {
 public:
  explicit Session(std::vector<Tool> tools);

  Reaction onLine(std::string_view line);
  // The answer to a line longer than kMaxLineBytes.
  static nlohmann::json tooLong();
  // The server reports a call's end (answered or stopped).
  void ended(const nlohmann::json& id);
  // The answer to a finished call.
  static nlohmann::json answer(const nlohmann::json& id, nlohmann::json result);
  // A notifications/message, when the client's level lets it through.
  std::optional<nlohmann::json> log(std::string_view level, std::string_view text) const;

  const std::vector<Tool>& tools() const { return tools_; }

 private:
  Reaction onRequest(const nlohmann::json& id, const std::string& method,
                     const nlohmann::json& params);
  void onNotification(const std::string& method, const nlohmann::json& params, Reaction& r);
  nlohmann::json initialize(const nlohmann::json& params);
  Reaction callTool(const nlohmann::json& id, const nlohmann::json& params);

  std::vector<Tool> tools_;
  nlohmann::json toolList_;
  bool initialized_ = false;
  std::size_t logLevel_ = 1;  // info
  std::vector<nlohmann::json> running_;
};

// A message as one line, newline included; invalid UTF-8 is replaced.
std::string frame(const nlohmann::json& message);

nlohmann::json errorMessage(const nlohmann::json& id, int code, const std::string& message);

}  // namespace tovi::mcp
