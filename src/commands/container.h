// container and apikey: the container's identity and its Tovi api key.
#pragma once

#include <optional>
#include <string>

#include "commands/command.h"

namespace tovi::commands {

struct Container {
  bool operator==(const Container&) const = default;
};
struct ApikeyStatus {
  bool operator==(const ApikeyStatus&) const = default;
};
struct ApikeySet {
  std::optional<std::string> value{};
  bool stdinFlag = false;
  bool operator==(const ApikeySet&) const = default;
};

int run(const Container& c, Context& ctx);
int run(const ApikeyStatus& c, Context& ctx);
// Reads standard input with --stdin.
int run(const ApikeySet& c, Context& ctx);

using ContainerCommands = CommandList<Container, ApikeyStatus, ApikeySet>;

}  // namespace tovi::commands
