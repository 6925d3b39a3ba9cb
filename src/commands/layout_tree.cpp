#include "commands/layout_tree.h"

#include <string>
#include <vector>

#include "commands/terminals_tree.h"

namespace tovi::commands {

using namespace cli;

namespace {

// The action is a template parameter, so each instantiation is an ordinary function with nothing
// to capture, and a leaf can take it directly. The Values go unread because these leaves declare
// no arguments.
template <class Options, Action action>
CommandValue acting(const Values&) {
  // Needs Options to be an aggregate whose first field is the Action; the result then converts to
  // CommandValue.
  return Options{action};
}

// sidebar, panel and activity-bar share one set of actions.
template <class Options>
std::vector<CommandNode> visibilityActions() {
  return {
        leaf(Effect::Acts, "show", "Show (guaranteed visible)", {}, acting<Options, Action::Show>),
        leaf(Effect::Acts, "hide", "Hide (guaranteed hidden)", {}, acting<Options, Action::Hide>),
        leaf(Effect::Acts, "toggle", "Toggle (flip current state)", {}, acting<Options, Action::Toggle>),
    };
  }

  }  // namespace

  std::vector<CommandNode> layoutTree() {
    using K = ArgKind;
    return {
      group(
          "mode", "Switch VS Code UI mode",
          {
              leaf(Effect::Acts, "claudecode", "Enter Claude Code-only mode (clean screen, just AI chat panel)",
                   {}, plain<ModeClaudeCode>),
              leaf(Effect::Acts, "claudetty",
                   "Enter Claude TTY mode (clean screen, terminal running claude CLI; needs claude "
                   "on the terminals' PATH)",
                   {}, plain<ModeClaudeTty>),
              leaf(Effect::Runs, "tty",
                   "Enter generic TTY mode (clean screen, full-screen terminal, optional "
                   "command)",
                   {option("command", "COMMAND", K::Text, "Command to run in the terminal",
                           std::nullopt, 'c'),
                    option("name", "NAME", K::Text, "Terminal tab name", std::nullopt, 'n')},
                   [](const Values& v) {
                     return ModeTty{v.optText("command"), v.optText("name")};
                   }),
              leaf(Effect::Acts, "reset",
                   "Reset to default VS Code layout (a maximised panel back to its size)", {},
                   plain<ModeReset>),
          }),
      group("sidebar", "Control the primary sidebar (left)", visibilityActions<Sidebar>()),
      group("panel", "Control the bottom panel (terminal, output, etc.)",
            visibilityActions<Panel>()),
      group("terminal", "Control the integrated terminal",
            [] {
              std::vector<CommandNode> subs = {
                  leaf(Effect::Acts, "show", "Show the terminal", {}, acting<Terminal, Action::Show>),
                  leaf(Effect::Acts, "hide", "Hide the terminal", {}, acting<Terminal, Action::Hide>),
                  leaf(Effect::Acts, "toggle", "Toggle the terminal", {}, acting<Terminal, Action::Toggle>),
                  leaf(Effect::Acts, "new", "Create a new terminal", {}, acting<Terminal, Action::New>),
              };
              // What ran in the terminals, and running there: the terminals module's.
              for (CommandNode& c : terminalGroupLeaves()) subs.push_back(std::move(c));
              return subs;
            }()),
      group("activity-bar", "Control the activity bar (left icon strip)",
            visibilityActions<ActivityBar>()),
  };
}

}  // namespace tovi::commands
