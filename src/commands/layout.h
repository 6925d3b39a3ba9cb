// mode and the layout commands (sidebar, panel, terminal, activity-bar):
// how the window is arranged.
#pragma once

#include <optional>
#include <string>

#include "commands/command.h"

namespace tovi::commands {

struct ModeClaudeCode {
  bool operator==(const ModeClaudeCode&) const = default;
};
struct ModeClaudeTty {
  bool operator==(const ModeClaudeTty&) const = default;
};
// Both fields are optional so that an omitted flag differs from an empty one: run adds a member to
// the request only when its field is set.
struct ModeTty {
  std::optional<std::string> command{};
  std::optional<std::string> name{};
  bool operator==(const ModeTty&) const = default;
};
struct ModeReset {
  bool operator==(const ModeReset&) const = default;
};

// The actions of sidebar, panel and activity-bar; terminal adds New.
enum class Action { Show, Hide, Toggle, New };
// action has no default: `Sidebar{}` means Show, the first enumerator, while a plain `Sidebar s;`
// leaves it unset. New has no case of its own in this command's run and would toggle.
struct Sidebar {
  Action action;
  bool operator==(const Sidebar&) const = default;
};
struct Panel {
  Action action;
  bool operator==(const Panel&) const = default;
};
// The one command here whose run gives New its own meaning, opening another terminal.
struct Terminal {
  Action action;
  bool operator==(const Terminal&) const = default;
};
struct ActivityBar {
  Action action;
  bool operator==(const ActivityBar&) const = default;
};

// Overload resolution on the options type picks the handler; the result is the exit status.
int run(const ModeClaudeCode& c, Context& ctx);
int run(const ModeClaudeTty& c, Context& ctx);
int run(const ModeTty& c, Context& ctx);
int run(const ModeReset& c, Context& ctx);
int run(const Sidebar& c, Context& ctx);
int run(const Panel& c, Context& ctx);
int run(const Terminal& c, Context& ctx);
int run(const ActivityBar& c, Context& ctx);

using LayoutCommands = CommandList<ModeClaudeCode, ModeClaudeTty, ModeTty, ModeReset, Sidebar,
                                   Panel, Terminal, ActivityBar>;

}  // namespace tovi::commands
