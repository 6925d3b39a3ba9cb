/*
 * Asks the extension for its health and prints its version, port and verbs. A missing version ends
 * the command with a Failure, while a missing port or verb list has a fallback.
 */
#include "commands/health.h"

#include "base/failure.h"
#include "base/output.h"
#include "commands/common.h"

namespace tovi::commands {

using out::cyan;

int run(const Health&, Context& ctx) {
  json answer = getOrFail(ctx, bridge::route::kHealth);
  // Every version of the extension names itself; an answer without a
  // version comes from something else on the port.
  const auto versionText = stringMember(answer, "version");
  if (!versionText) {
    throw base::Failure("What answers on port " + std::to_string(ctx.bridge.port()) +
                        " is not the tovi-vscode extension: its health answer has no version.");
  }
  const std::string& version = *versionText;
  std::string port;
  const json* p = member(answer, "port");
  // The JSON parser stores non-negative integers as unsigned; the next branch covers one held as
  // signed. A negative, fractional or non-numeric port falls back to the port the bridge uses.
  if (p && p->is_number_unsigned()) {
    port = std::to_string(p->get<std::uint64_t>());
  } else if (p && p->is_number_integer() && p->get<std::int64_t>() >= 0) {
    port = std::to_string(p->get<std::int64_t>());
  } else {
    port = std::to_string(ctx.bridge.port());
  }
  const std::string head =
      "Tovi VS Code extension v" + cyan(version) + " running on port " + cyan(port);
  const json* verbs = member(answer, "verbs");
  if (verbs && verbs->is_array() && !verbs->empty()) {
    std::string list;
    bool first = true;
    for (const json& v : *verbs) {
      // `first` changes only after this check, so a skipped entry leaves no stray comma.
      if (!v.is_string()) continue;
      if (!first) list += ", ";
      first = false;
      list += v.get<std::string>();
    }
    out::printSuccess(head + " (" + std::to_string(verbs->size()) + " verbs).");
    // terminalSafe goes inside dim so that it works on the answer's text and not on the styling
    // added around it.
    out::writeStdout(out::dim(out::terminalSafe(list)) + "\n");
  } else {
    out::printSuccess(head + ".");
    out::printHint(
        "Extension predates verb reporting — reload VS Code to activate the newly installed "
        "version.");
  }
  return 0;
}

}  // namespace tovi::commands
