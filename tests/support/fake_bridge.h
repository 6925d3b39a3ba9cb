// A scripted stand-in for the Bridge extension: a loopback HTTP server on an
// ephemeral port that records every request byte for byte and plays back
// canned answers, one per connection, in the order they were queued. Like
// the extension, it answers 401 to a request without its secret (the
// queued answer is then used up).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/registry.h"

namespace tovi::testing {

class FakeBridge {
 public:
  using Millis = std::chrono::milliseconds;

  // One piece of an answer: wait `pause`, then send `bytes`.
  struct Step {
    Millis pause{0};
    std::string bytes;
  };

  // What to do with one connection once its request has been read.
  struct Script {
    std::vector<Step> steps;  // sent in order, then the connection is closed
    // Skip reading the request and close as soon as the connection is
    // accepted (after the steps, which normally are empty then).
    bool ignoreRequest = false;
  };

  // An empty secret: every request is answered as scripted.
  explicit FakeBridge(std::string secret = std::string(kTestSecret));
  ~FakeBridge();
  FakeBridge(const FakeBridge&) = delete;
  FakeBridge& operator=(const FakeBridge&) = delete;

  std::uint16_t port() const { return port_; }

  // Sends `rawResponse` to the next connection, then closes it.
  void enqueue(std::string rawResponse);
  // Waits `delay` after reading the request, then sends and closes.
  void enqueueDelayed(std::string rawResponse, Millis delay);
  // Reads the request, waits `after`, closes without a byte of answer.
  void enqueueClose(Millis after = Millis{0});
  void enqueueScript(Script script);

  // A complete answer with Content-Length and "Connection: close"; no
  // Content-Type header when `contentType` is empty.
  static std::string http(int status, std::string body,
                          std::string contentType = "application/json");
  // The same body sent with chunked transfer coding, in pieces of at most
  // `chunkSize` bytes.
  static std::string chunked(int status, std::string_view body, std::size_t chunkSize = 64,
                             std::string contentType = "application/json");
  // One server-sent event as the extension frames it.
  static std::string sseEvent(std::string_view name, std::string_view dataJson);
  // The status line and headers of an event-stream answer (chunked).
  static std::string sseHead();
  // `bytes` as one chunk of a chunked body; an empty text ends the body.
  static std::string chunk(std::string_view bytes);

  // Exact request bytes, one entry per connection, read up to the end of
  // the declared body.
  std::vector<std::string> requests() const;
  std::string lastRequest() const;
  // Waits until `count` requests have arrived; false after `timeout`.
  bool waitForRequests(std::size_t count, Millis timeout = Millis{5000}) const;

 private:
  void serve();
  void handle(int fd);
  // The 401 the extension gives a request without the secret, or nothing.
  std::optional<std::string> refusal(std::string_view request) const;
  std::string readRequest(int fd);
  bool pause(Millis d);  // false when the server is stopping

  int listenFd_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::uint16_t port_ = 0;
  const std::string secret_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::deque<Script> scripts_;
  std::vector<std::string> requests_;
  bool stopping_ = false;
  std::thread thread_;
};

// A loopback port on which nothing listens: bound, then released.
std::uint16_t deadPort();

}  // namespace tovi::testing
