// health: is the extension there, which version, which verbs.
#pragma once

#include "commands/command.h"

namespace tovi::commands {

struct Health {
  bool operator==(const Health&) const = default;
};

int run(const Health& c, Context& ctx);

using HealthCommands = CommandList<Health>;

}  // namespace tovi::commands
