// claude: a new Claude Code conversation, and the context viewer.
#pragma once

#include <optional>
#include <string>

#include "commands/command.h"

namespace tovi::commands {

struct ClaudeNew {
  bool operator==(const ClaudeNew&) const = default;
};
struct ClaudeContext {
  bool json = false;
  std::optional<std::string> session{};
  bool operator==(const ClaudeContext&) const = default;
};

int run(const ClaudeNew& c, Context& ctx);
int run(const ClaudeContext& c, Context& ctx);

using ClaudeCommands = CommandList<ClaudeNew, ClaudeContext>;

}  // namespace tovi::commands
