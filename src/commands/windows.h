// windows: the editor windows the registry knows to be live, and which one
// this process reaches.
#pragma once

#include "commands/command.h"

namespace tovi::commands {

struct Windows {
  bool json = false;
  bool ids = false;  // only the ids, one a line: for scripts and shell completions
  bool operator==(const Windows&) const = default;
};

int run(const Windows& c, Context& ctx);

using WindowsCommands = CommandList<Windows>;

}  // namespace tovi::commands
