/*
 * Sends the claude commands to the extension; a failed request throws inside postOrFail, so a
 * success line is printed only after an answer.
 */
#include "commands/claude.h"

#include "base/output.h"
#include "commands/common.h"

namespace tovi::commands {

namespace route = bridge::route;

int run(const ClaudeNew&, Context& ctx) {
  postOrFail(ctx, route::kClaudeNew, json::object());
  out::printSuccess("Opened new Claude Code conversation in VS Code.");
  return 0;
}

int run(const ClaudeContext& c, Context& ctx) {
  json body = json::object();
  // Without a session the member is left out, not sent as null.
  if (c.session) body["sessionId"] = *c.session;
  if (c.json) {
    out::printJson(postOrFail(ctx, route::kClaudeContext, body));
  } else {
    postOrFail(ctx, route::kClaudeContextView, body);
    out::printSuccess("Opened Claude Context Viewer in VS Code.");
  }
  return 0;
}

}  // namespace tovi::commands
