// Any bytes as the MCP server's input lines: each message out is one line
// of valid JSON-RPC, never a crash or an exception.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/command_tree.h"
#include "cli/command_tree.h"
#include "mcp/session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tovi::mcp::Session;
  static const auto tools = tovi::mcp::toolsFromTree(tovi::app::commandTree());
  Session session(tools);
  session.onLine(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})");
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty()) {
    const auto nl = input.find('\n');
    const auto reaction = session.onLine(input.substr(0, nl));
    for (const auto& m : reaction.messages) {
      const std::string line = tovi::mcp::frame(m);
      if (line.find('\n') != line.size() - 1) std::abort();
      const auto back = nlohmann::json::parse(line, nullptr, false);
      if (back.is_discarded() || back["jsonrpc"] != "2.0") std::abort();
    }
    if (reaction.start) session.ended(reaction.start->id);
    if (nl == std::string_view::npos) break;
    input.remove_prefix(nl + 1);
  }
  return 0;
}
