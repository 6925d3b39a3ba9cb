/*
 * Declares the claude group with its leaves new and context, and how their parsed values become
 * ClaudeNew and ClaudeContext.
 */
#include "commands/claude_tree.h"

#include <string>
#include <vector>

namespace tovi::commands {

using namespace cli;

std::vector<CommandNode> claudeTree() {
  using K = ArgKind;
  return {
      group("claude", "Claude Code operations",
            {
                leaf(Effect::Acts, "new", "Open a new Claude Code conversation", {}, plain<ClaudeNew>),
                leaf(Effect::Reads, "context", "Open the Claude Context Viewer panel",
                     {flag("json", "Output context data as JSON instead of opening the panel"),
                      option("session", "SESSION", K::Text,
                             "With --json, only this live session (a sessionId from the list; "
                             "none live with that id fails); without it every live session. "
                             "The panel shows its own choice either way")},
                     [](const Values& v) {
                       // json comes first, as ClaudeContext declares it. A session without --json
                       // is accepted here, not refused as a usage error, and the handler sends it
                       // either way.
                       return ClaudeContext{v.flag("json"), v.optText("session")};
                     }),
            }),
  };
}

}  // namespace tovi::commands
