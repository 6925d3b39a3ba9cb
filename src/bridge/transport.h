// One request over a fresh loopback connection: connect, write, read to the
// close, interpret. Never ends the process.
#pragma once

#include <cstdint>
#include <string_view>

#include "bridge/client.h"

namespace tovi::bridge {

// `seconds` bounds each blocking read and write (0 or less: no limit).
BridgeReply bridgeExchange(std::string_view request, int seconds);
BridgeReply exchangeWith(std::uint16_t port, std::string_view request, int seconds);

}  // namespace tovi::bridge
