/*
 * Answers without contacting anything: a fixed port, and failure replies for both requests.
 * streamExec is declared noreturn, so failWith must not return.
 */
#include "bridge/client.h"

#include "frontend/output.h"

namespace tovi::bridge {

std::uint16_t bridgePort() { return 8821; }

BridgeReply bridgeGet(std::string_view) { return BridgeReply::fail("not built yet"); }

BridgeReply bridgePost(std::string_view, const nlohmann::json&, int) {
  return BridgeReply::fail("not built yet");
}

void streamExec(const std::string&, const std::optional<std::string>&, std::uint64_t) {
  tovi::out::failWith("not built yet");
}

}  // namespace tovi::bridge
