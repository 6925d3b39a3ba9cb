// command, notify and reload: the window's own verbs.
#pragma once

#include <optional>
#include <string>

#include "commands/command.h"

namespace tovi::commands {

struct Command {
  std::string command;
  // Absent means the command is posted without an "args" member.
  std::optional<std::string> args{};
  bool operator==(const Command&) const = default;
};
struct Notify {
  std::string message;
  // Stands when a Notify is built from a message alone.
  std::string level = "info";
  bool operator==(const Notify&) const = default;
};
// Needs no fields: run posts one fixed command id, which Command can also send by name.
struct Reload {
  bool operator==(const Reload&) const = default;
};

int run(const Command& c, Context& ctx);
int run(const Notify& c, Context& ctx);
int run(const Reload& c, Context& ctx);

using WindowCommands = CommandList<Command, Notify, Reload>;

}  // namespace tovi::commands
