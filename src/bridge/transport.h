// How a handler reaches the extension: one request over a fresh loopback
// connection (connect, write, read to the close, interpret). Never ends the
// process; every outcome comes back as a BridgeReply.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/protocol.h"
#include "bridge/reply.h"

namespace tovi::bridge {

// The seam handlers talk through; tests put a recording stand-in here.
class Transport {
 public:
  virtual ~Transport() = default;
  // The port the requests name in their Host line and go to.
  virtual std::uint16_t port() = 0;
  // `seconds` bounds each blocking read and write (0 or less: no limit).
  virtual BridgeReply exchange(std::string_view request, int seconds) = 0;
};

// The real one. The port is discovered on first use (discovery.h) and kept
// for the life of the object, which is the life of the process.
class LoopbackTransport final : public Transport {
 public:
  std::uint16_t port() override;
  BridgeReply exchange(std::string_view request, int seconds) override;

 private:
  std::optional<std::uint16_t> port_;
};

// A TCP connection to 127.0.0.1:port, closed with the object.
class LoopbackSocket {
 public:
  explicit LoopbackSocket(std::uint16_t port);
  ~LoopbackSocket();
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;
  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  int error() const { return error_; }  // errno of a failed connection
  // Bounds each blocking read and write (0 or less: no limit).
  void limit(int seconds);
  // Writes all of `bytes`; false with errno set when it cannot.
  bool sendAll(std::string_view bytes);

 private:
  int fd_ = -1;
  int error_ = 0;
};

BridgeReply exchangeWith(std::uint16_t port, std::string_view request, int seconds);

BridgeReply get(Transport& transport, std::string_view path);
BridgeReply post(Transport& transport, std::string_view path, const nlohmann::json& body,
                 int seconds = kOrdinaryTimeoutSec);

}  // namespace tovi::bridge
