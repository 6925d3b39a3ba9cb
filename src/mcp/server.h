// `tovi-vscode mcp`: the Model Context Protocol server on standard input and
// output. Each tool call runs in a fork of this process (tools.h says how a
// call becomes a command line); the protocol is in session.h.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_tree.h"
#include "commands/command.h"

namespace tovi::mcp {

struct Mcp {
  cli::TreeSource commandTree = nullptr;  // whose leaves are the tools; set by the leaf
  bool operator==(const Mcp&) const { return true; }
};

// How to register the server with an MCP client, and the protocol revisions
// it speaks (those of session.h): shown by `mcp --help`, at the end of
// `install` and in the skill document.
inline constexpr std::string_view kRegistration =
    "Register with an MCP client:\n"
    "  claude mcp add tovi-vscode -- tovi-vscode mcp\n"
    "or in the client's JSON configuration:\n"
    "  {\"mcpServers\": {\"tovi-vscode\": {\"command\": \"tovi-vscode\", \"args\": [\"mcp\"]}}}\n"
    "MCP revisions spoken: 2026-07-28 (stateless: each request names it in its _meta),\n"
    "and 2025-11-25, 2025-06-18, 2025-03-26, 2024-11-05 (after \"initialize\").\n";

using CommandRunner = std::function<int(const std::vector<std::string>&)>;

// Serves the tools of `tree` on file descriptors 0 and 1 until the input
// ends; returns 0.
int serve(const CommandRunner& runCommandLine, const cli::CommandNode& tree);

int run(const Mcp& c, commands::Context& ctx);

using McpCommands = commands::CommandList<Mcp>;

}  // namespace tovi::mcp
