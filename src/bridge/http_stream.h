// An HTTP/1.1 answer read as it arrives, with no I/O of its own: the status
// line and headers first, then the body's bytes with any chunked framing
// taken off, handed on as they come so a long stream never piles up.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovi::bridge {

class ResponseStream {
 public:
  enum class State { Head, Body, Done, Failed };
  // Gets the body's bytes (views into what was fed, valid for the call);
  // false stops the reading.
  using BodySink = std::function<bool(std::string_view)>;

  // Feeds bytes as they are read. Stops at the end of the body (bytes after
  // it are ignored), at a fault, or when the sink says stop.
  State feed(std::string_view bytes, const BodySink& sink);
  // The connection closed (or reading stopped): a body that runs to the
  // close ends here; before the headers ended it is a failure.
  State close();

  State state() const { return state_; }
  // The headers were read and said a body follows (it may since have ended
  // or failed).
  bool started() const { return started_; }
  // The status code, once the status line is read.
  std::optional<int> status() const { return status_; }
  // Why the state is Failed: "status code 404", "not an HTTP answer"...
  const std::string& failure() const { return failure_; }
  // The body ended where its framing says (length or last chunk), not by
  // the connection closing under it.
  bool bodyComplete() const { return complete_; }

 private:
  enum class Framing { Length, Chunked, UntilClose };
  enum class Chunk { SizeLine, Data, DataEnd, Trailer };

  void fail(std::string why);
  bool readHead(std::string_view& bytes);
  void body(std::string_view bytes, const BodySink& sink);
  bool chunked(std::string_view& bytes, const BodySink& sink);
  // Collects one line of the chunk framing; true once it is whole.
  bool line(std::string_view& bytes);

  State state_ = State::Head;
  std::string head_;
  std::optional<int> status_;
  std::string failure_;
  Framing framing_ = Framing::UntilClose;
  Chunk chunk_ = Chunk::SizeLine;
  std::size_t remaining_ = 0;
  std::string line_;
  bool complete_ = false;
  bool started_ = false;
};

}  // namespace tovi::bridge
