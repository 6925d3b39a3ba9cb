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

BridgeReply exchangeWith(std::uint16_t port, std::string_view request, int seconds);

BridgeReply get(Transport& transport, std::string_view path);
BridgeReply post(Transport& transport, std::string_view path, const nlohmann::json& body,
                 int seconds = kOrdinaryTimeoutSec);

}  // namespace tovi::bridge
