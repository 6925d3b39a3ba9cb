// exec: a shell command run in the container, streamed live or buffered
// (--json).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/command.h"

namespace tovi::commands {

struct Exec {
  std::string command;
  std::optional<std::string> cwd{};
  std::optional<std::uint64_t> timeout{};
  bool json = false;
  bool operator==(const Exec&) const = default;
};

// Returns the command's exit status.
int run(const Exec& c, Context& ctx);

// The exit status of a buffered exec, taken from the extension's answer.
// An `exitCode` of 0..255 is passed on; a time-out with no other status is
// 124; a null `exitCode` (killed, output cap, failed start) is 128 + the
// named signal's number, else 1. Answers without `exitCode` give 0. Any
// other `exitCode` (fractional, text, out of range) is a base::Failure.
int execExitStatus(const nlohmann::json& answer);

using ExecCommands = CommandList<Exec>;

}  // namespace tovi::commands
