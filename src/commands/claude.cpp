// claude: a new conversation, the context viewer.
#include "commands/common.h"
#include "commands/handlers.h"
#include "base/output.h"

namespace tovi::commands {

namespace fe = tovi::cli;

void runClaude(const fe::Claude& c) {
  if (std::holds_alternative<fe::ClaudeNew>(c.sub)) {
    postOrFail("/claude/new", json::object());
    out::printSuccess("Opened new Claude Code conversation in VS Code.");
    return;
  }
  const auto& ctx = std::get<fe::ClaudeContext>(c.sub);
  json body = json::object();
  if (ctx.session) body["sessionId"] = *ctx.session;
  if (ctx.json) {
    out::printJson(postOrFail("/claude/context", body));
  } else {
    postOrFail("/claude/context/view", body);
    out::printSuccess("Opened Claude Context Viewer in VS Code.");
  }
}

}  // namespace tovi::commands
