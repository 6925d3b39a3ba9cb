// How a handler reaches the extension: one request over a fresh loopback
// connection (connect, check whose listener it is, write, read to the close,
// interpret). Never ends the process; every outcome comes back as a
// BridgeReply.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/protocol.h"
#include "bridge/reply.h"

namespace tovi::bridge {

// The seam handlers talk through; tests put a recording stand-in here.
class Transport {
 public:
  virtual ~Transport() = default;
  // The port the requests name in their Host line and go to, and the
  // secret they carry. May throw base::Failure (no window to send to).
  virtual const Endpoint& endpoint() = 0;
  std::uint16_t port() { return endpoint().port; }
  // `seconds` bounds each blocking read and write (0 or less: no limit).
  virtual BridgeReply exchange(std::string_view request, int seconds) = 0;
  // Where the port came from and what to do when nothing answers on it:
  // lines, each "\n" then text ("Hint: ..." for advice); empty when unknown.
  virtual std::string unreachableNote() { return {}; }
};

// Ends, from another thread, the requests of a call that runs on a thread of
// its own (mcp's in-process calls): trigger() shuts the connections the call
// has open, and the ones it would open later fail at once. A call on the
// main thread has none; Ctrl+C ends the process instead.
class Interrupt {
 public:
  void trigger();
  bool triggered() const;

  // Makes `interrupt` the calling thread's while this lives.
  class Scope {
   public:
    explicit Scope(Interrupt& interrupt);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
  };

 private:
  friend class LoopbackSocket;
  bool add(int fd);  // false when already triggered
  void remove(int fd);

  mutable std::mutex mu_;
  std::vector<int> fds_;
  bool triggered_ = false;
};

// Whether the calling thread's call has been interrupted.
bool interrupted();

// A TCP connection to 127.0.0.1:port, closed with the object. Every
// connection that sends goes through here: once connected, the socket that
// answers must belong to this process's effective uid (socket_owner.h), else
// it is closed before a byte is written and refusal() says why.
class LoopbackSocket {
 public:
  explicit LoopbackSocket(std::uint16_t port);
  ~LoopbackSocket();
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;
  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  int error() const { return error_; }  // errno of a failed connection
  // Not empty when the connection was made and closed unused: the listener
  // is another user's, or its owner could not be told. A message with
  // "Hint:" lines.
  const std::string& refusal() const { return refusal_; }
  // Bounds each blocking read and write (0 or less: no limit).
  void limit(int seconds);
  // Writes all of `bytes`; false with errno set when it cannot.
  bool sendAll(std::string_view bytes);

 private:
  void close();

  int fd_ = -1;
  Interrupt* interrupt_ = nullptr;  // the thread's, holding fd_
  int error_ = 0;
  std::string refusal_;
};

// Hands over a connection to 127.0.0.1:`port` that a window's liveness
// probe made: the next LoopbackSocket for that port takes it instead of
// connecting again (one accept fewer for the extension's only thread), and
// still checks its owner before writing. One is kept; the one before is
// closed, as is one for another port or one the server has closed.
void keepConnection(std::uint16_t port, int fd);

BridgeReply exchangeWith(std::uint16_t port, std::string_view request, int seconds);
// The rest of an answer whose first bytes are `response`, read from `sock`
// under its read limit until whole or past `maxBytes`, then interpreted.
BridgeReply readAnswer(LoopbackSocket& sock, std::string response, Arrival arrival,
                       std::size_t maxBytes);

BridgeReply get(Transport& transport, std::string_view path);
BridgeReply post(Transport& transport, std::string_view path, const nlohmann::json& body,
                 int seconds = kOrdinaryTimeoutSec);

}  // namespace tovi::bridge
