// ask, review and events: questions for the person at the editor, proposed
// changes for review, and editor events pushed into the queue.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/command.h"

namespace tovi::commands {

struct AskConfirm {
  std::string text;
  std::string yes = "Yes";
  std::string no = "No";
  bool modal = false;
  std::uint64_t timeout = 300;
  bool json = false;
  bool operator==(const AskConfirm&) const = default;
};
struct AskPick {
  std::vector<std::string> items;
  bool many = false;
  std::optional<std::string> title{};
  std::uint64_t timeout = 300;
  bool json = false;
  bool operator==(const AskPick&) const = default;
};
struct AskInput {
  std::string prompt;
  std::optional<std::string> value{};
  bool password = false;
  std::uint64_t timeout = 300;
  bool json = false;
  bool operator==(const AskInput&) const = default;
};
struct Review {
  std::string path;
  std::string proposed;  // a file, or "-" for standard input
  std::uint64_t timeout = 300;
  bool json = false;
  bool operator==(const Review&) const = default;
};
struct Events {
  std::string action = "status";  // on, off or status
  std::vector<std::string> kinds{};
  bool json = false;
  bool allFiles = false;  // on save: files outside the workspace folders too
  bool operator==(const Events&) const = default;
};

// The largest proposal `review` sends.
inline constexpr std::size_t kProposalBytesLimit = 4 * 1024 * 1024;

int run(const AskConfirm& c, Context& ctx);
int run(const AskPick& c, Context& ctx);
int run(const AskInput& c, Context& ctx);
int run(const Review& c, Context& ctx);
int run(const Events& c, Context& ctx);

using AskCommands = CommandList<AskConfirm, AskPick, AskInput, Review, Events>;

}  // namespace tovi::commands
