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

// The revisions `initialize` negotiates: the one offered first, then the
// older ones a client may ask for.
inline constexpr std::string_view kProtocolVersions[] = {"2025-11-25", "2025-06-18",
                                                         "2025-03-26", "2024-11-05"};
// The stateless revisions: a request names one in its _meta and needs no
// `initialize` before it.
inline constexpr std::string_view kStatelessVersions[] = {"2026-07-28"};

// JSON-RPC error codes.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kUnsupportedProtocolVersion = -32022;

// A line longer than this is refused unread.
inline constexpr std::size_t kMaxLineBytes = 8u << 20;
// Nesting deeper than this in a message is refused.
inline constexpr std::size_t kMaxMessageDepth = 64;
// Tool calls running at once.
inline constexpr std::size_t kMaxCalls = 32;

// How a request is to be served, read from its method and params alone.
// Stateless: its _meta names a revision of kStatelessVersions (with the
// members that revision requires); it is served the same whatever came
// before on the connection. Otherwise it belongs to the `initialize`
// session.
struct RequestEra {
  bool stateless = false;
  std::string version;                  // stateless: the revision asked for
  std::optional<std::size_t> logLevel;  // stateless: the lowest level to send, when asked
  // The request is refused: its code, message and data.
  struct Refusal {
    int code;
    std::string message;
    nlohmann::json data;  // null: none
  };
  std::optional<Refusal> refusal;
};

RequestEra readEra(std::string_view method, const nlohmann::json& params);

// The log levels, lowest first.
std::optional<std::size_t> logLevelIndex(std::string_view level);

struct CallStart {
  nlohmann::json id;
  const Tool* tool = nullptr;
  std::vector<std::string> commandLine;
  std::optional<nlohmann::json> progressToken;
  bool stateless = false;
  std::optional<std::size_t> logLevel;  // stateless calls: what the request asked for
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
  // The answer to a request of the `initialize` session.
  static nlohmann::json answer(const nlohmann::json& id, nlohmann::json result);
  // The answer to a finished call, in the call's era.
  static nlohmann::json answer(const CallStart& call, nlohmann::json result);
  // A notifications/message about a call, when the level its era sets lets
  // it through (a stateless call without a level gets none).
  std::optional<nlohmann::json> log(const CallStart& call, std::string_view level,
                                    std::string_view text) const;

  const std::vector<Tool>& tools() const { return tools_; }

 private:
  Reaction onRequest(const nlohmann::json& id, const std::string& method,
                     const nlohmann::json& params);
  void onNotification(const std::string& method, const nlohmann::json& params, Reaction& r);
  nlohmann::json initialize(const nlohmann::json& params);
  Reaction onStateless(const nlohmann::json& id, const std::string& method,
                       const nlohmann::json& params, const RequestEra& era);
  Reaction callTool(const nlohmann::json& id, const nlohmann::json& params,
                    const RequestEra* stateless);

  std::vector<Tool> tools_;
  nlohmann::json toolList_;
  bool initialized_ = false;
  std::size_t logLevel_ = 1;  // info
  std::vector<nlohmann::json> running_;
};

// A message as one line, newline included; invalid UTF-8 is replaced.
std::string frame(const nlohmann::json& message);

nlohmann::json errorMessage(const nlohmann::json& id, int code, const std::string& message,
                            nlohmann::json data = nullptr);

}  // namespace tovi::mcp
