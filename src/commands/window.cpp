// command, notify and reload: the window's own verbs.
#include <string>
#include <utility>

#include "commands/common.h"
#include "commands/handlers.h"
#include "base/output.h"

namespace tovi::commands {

namespace fe = tovi::cli;
using out::cyan;
using out::yellow;

void runCommand(const fe::Command& c) {
  json body{{"command", c.command}};
  if (c.args) {
    // ARGS that is not JSON is dropped: the command runs without arguments.
    if (auto args = parseWholeJson(*c.args)) body["args"] = std::move(*args);
  }
  auto reply = bridge::bridgePost("/command", body);
  if (!reply.ok() && c.command == kReloadWindowCommand) {
    // The reload takes the answering extension host down with it.
    out::printSuccess("VS Code is reloading.");
    return;
  }
  valueOrFail(std::move(reply));
  out::printSuccess("Executed VS Code command: " + cyan(c.command));
}

void runNotify(const fe::Notify& c) {
  postOrFail("/notify", json{{"message", c.message}, {"level", c.level}});
  out::printSuccess("Showed " + yellow(c.level) + " notification in VS Code.");
}

void runReload(const fe::Reload&) {
  // The reload takes down the extension host that would answer, so any
  // outcome of the request is the expected one.
  (void)bridge::bridgePost("/command", json{{"command", kReloadWindowCommand}});
  out::printSuccess("VS Code is reloading.");
}

}  // namespace tovi::commands
