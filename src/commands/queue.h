// queue: the shared event queue between container processes and the
// frontend (push, pull, status, clear).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/command.h"

namespace tovi::commands {

struct QueuePush {
  std::string topic;
  std::string type = "event";
  std::optional<std::string> payload{};
  std::optional<std::uint64_t> ttl{};
  bool operator==(const QueuePush&) const = default;
};
struct QueuePull {
  std::optional<std::string> topic{};
  std::uint64_t max = 50;
  bool peek = false;
  std::optional<std::uint64_t> wait{};
  std::vector<std::string> types{};  // only items of these types; empty: every type
  bool operator==(const QueuePull&) const = default;
};
struct QueueStatus {
  bool operator==(const QueueStatus&) const = default;
};
struct QueueClear {
  std::optional<std::string> topic{};
  bool operator==(const QueueClear&) const = default;
};

int run(const QueuePush& c, Context& ctx);
int run(const QueuePull& c, Context& ctx);
int run(const QueueStatus& c, Context& ctx);
int run(const QueueClear& c, Context& ctx);

using QueueCommands = CommandList<QueuePush, QueuePull, QueueStatus, QueueClear>;

}  // namespace tovi::commands
