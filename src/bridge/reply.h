// The request texts and the reading of an answer, apart from the socket
// that carries them, so every byte sequence can be tried in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tovi::bridge {

// Why an exchange gave no value. A caller whose request ends the answering
// side on purpose (a window reload) tells a hang-up apart from the rest.
enum class Problem {
  None,
  Unreachable,   // the connection was not made
  WriteFailed,   // the request could not be written whole
  HungUp,        // the request went out; the peer closed before a whole answer
  TimedOut,      // the request went out; no whole answer within the read limit
  Refused,       // a whole answer that is a failure (error text, not JSON, too large...)
  Unauthorized,  // a 401: the window did not take the secret sent
  Untrusted,     // the listener is another user's, or its owner is unknown: nothing sent
};

// The outcome of one exchange: a decoded JSON value, or a failure message
// (UTF-8, possibly several lines; "Hint:" lines carry advice).
struct BridgeReply {
  std::optional<nlohmann::json> value;
  std::string failure;
  Problem problem = Problem::None;

  bool ok() const { return value.has_value(); }
  static BridgeReply success(nlohmann::json v) { return {std::move(v), {}, Problem::None}; }
  static BridgeReply fail(std::string message, Problem why = Problem::Refused) {
    return {std::nullopt, std::move(message), why};
  }
};

// Answers longer than this are refused rather than held in memory.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{64} << 20;

// Where the requests go: the chosen window's port, and its secret, which
// every request carries (protocol.h, kSecretHeader). Never printed.
struct Endpoint {
  std::uint16_t port = 0;
  std::string secret;
};

std::string buildGetRequest(std::string_view path, const Endpoint& to);
// The body is compact JSON with sorted keys; invalid UTF-8 is replaced.
std::string buildPostRequest(std::string_view path, const nlohmann::json& body,
                             const Endpoint& to);

// How the reading of an answer ended, for the message when it is not whole.
struct Arrival {
  std::uint16_t port = 0;
  int seconds = 0;         // the read limit
  bool timedOut = false;   // the limit passed before the peer closed
};

// Follows an answer as it arrives and tells when all of it is here: the
// body's declared length, the last chunk of a chunked body, else the close.
// Each call costs about the bytes added since the last one.
class AnswerEnd {
 public:
  // `raw` is everything read so far; it only ever grows between calls.
  bool reached(std::string_view raw, bool closed);
  // Where the body starts; npos until the headers have ended.
  std::size_t bodyStart() const { return bodyStart_; }
  // The declared body length, when there is one.
  std::optional<std::size_t> declaredLength() const { return length_; }
  // The status code, once the headers have ended (0 when unreadable).
  std::size_t status() const { return status_; }

 private:
  void readHeaders(std::string_view head);
  bool chunksEnded(std::string_view body);

  std::size_t searched_ = 0;
  std::size_t bodyStart_ = std::string_view::npos;
  std::optional<std::size_t> length_;
  std::size_t status_ = 0;
  bool chunked_ = false;
  std::size_t chunkAt_ = 0;  // the next chunk's size line, within the body
  bool ended_ = false;
};

// Everything the server sent, from status line to where reading stopped,
// as a reply. An answer that is not whole, not UTF-8 or larger than
// kMaxAnswerBytes is a failure saying so; so is a status of 400 or above,
// whatever its body holds. A 401 is Problem::Unauthorized, with the
// server's error text and a hint that the registry entry may be stale.
BridgeReply interpretResponse(std::string_view raw, const Arrival& arrival = {});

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
