// Debugging through the person's editor: launch configurations, breakpoints,
// sessions started, waited on, read and stepped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/command.h"

namespace tovi::commands {

// `debug wait` and the --wait forms: the session stopped, ended, or the wait ran out.
inline constexpr int kDebugEndedStatus = 3;
inline constexpr int kDebugTimedOutStatus = 124;
// Text output cuts each value to this many characters (--json keeps them whole);
// an evaluated expression gets more room.
inline constexpr std::size_t kDebugValueCut = 200;
inline constexpr std::size_t kDebugEvalCut = 4000;

struct DebugConfigs {
  bool json = false;
  bool operator==(const DebugConfigs&) const = default;
};
struct DebugBreakAdd {
  std::string location;  // PATH:LINE or PATH:LINE:COL
  std::optional<std::string> condition{};
  std::optional<std::string> hit{};
  std::optional<std::string> log{};
  bool operator==(const DebugBreakAdd&) const = default;
};
struct DebugBreakList {
  bool json = false;
  bool operator==(const DebugBreakList&) const = default;
};
struct DebugBreakRemove {
  std::optional<std::string> location{};
  bool all = false;
  bool operator==(const DebugBreakRemove&) const = default;
};
struct DebugStart {
  std::optional<std::string> name{};
  std::optional<std::string> program{};
  std::vector<std::string> args{};
  bool stopOnEntry = false;
  std::optional<std::uint64_t> waitStopped{};
  bool json = false;
  bool operator==(const DebugStart&) const = default;
};
struct DebugWait {
  std::optional<std::string> session{};
  std::optional<std::uint64_t> timeout{};
  bool json = false;
  bool operator==(const DebugWait&) const = default;
};
struct DebugStack {
  std::optional<std::string> session{};
  std::optional<std::uint64_t> thread{};
  bool json = false;
  bool operator==(const DebugStack&) const = default;
};
struct DebugVars {
  std::optional<std::string> session{};
  std::uint64_t frame = 0;
  std::optional<std::uint64_t> depth{};
  bool json = false;
  bool operator==(const DebugVars&) const = default;
};
struct DebugEval {
  std::string expression;
  std::optional<std::string> session{};
  std::uint64_t frame = 0;
  bool json = false;
  bool operator==(const DebugEval&) const = default;
};
// continue, next, step-in, step-out, pause and stop: the route's last word.
struct DebugControl {
  std::string action;
  std::optional<std::string> session{};
  std::optional<std::uint64_t> wait{};
  bool json = false;
  bool operator==(const DebugControl&) const = default;
};
struct DebugStatus {
  bool json = false;
  bool operator==(const DebugStatus&) const = default;
};

// A value as text output shows it: one line, cut to `max` characters with "…".
std::string cutValue(const std::string& value, std::size_t max);

int run(const DebugConfigs& c, Context& ctx);
int run(const DebugBreakAdd& c, Context& ctx);
int run(const DebugBreakList& c, Context& ctx);
int run(const DebugBreakRemove& c, Context& ctx);
int run(const DebugStart& c, Context& ctx);
int run(const DebugWait& c, Context& ctx);
int run(const DebugStack& c, Context& ctx);
int run(const DebugVars& c, Context& ctx);
int run(const DebugEval& c, Context& ctx);
int run(const DebugControl& c, Context& ctx);
int run(const DebugStatus& c, Context& ctx);

using DebugCommands =
    CommandList<DebugConfigs, DebugBreakAdd, DebugBreakList, DebugBreakRemove, DebugStart,
                DebugWait, DebugStack, DebugVars, DebugEval, DebugControl, DebugStatus>;

}  // namespace tovi::commands
