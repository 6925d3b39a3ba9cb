#include "commands/window.h"

#include <utility>

#include "base/output.h"
#include "commands/common.h"

namespace tovi::commands {

namespace route = bridge::route;
using out::cyan;
using out::yellow;

namespace {

// Reloading tears down the extension host that would answer the request.
constexpr const char* kReloadWindowCommand = "workbench.action.reloadWindow";

}  // namespace

int run(const Command& c, Context& ctx) {
  json body{{"command", c.command}};
  if (c.args) {
    // ARGS that is not JSON is dropped: the command runs without arguments.
    if (auto args = parseWholeJson(*c.args)) body["args"] = std::move(*args);
  }
  auto reply = bridge::post(ctx.bridge, route::kCommand, body);
  if (!reply.ok() && c.command == kReloadWindowCommand) {
    // The reload takes the answering extension host down with it.
    out::printSuccess("VS Code is reloading.");
    return 0;
  }
  valueOrFail(std::move(reply));
  out::printSuccess("Executed VS Code command: " + cyan(c.command));
  return 0;
}

int run(const Notify& c, Context& ctx) {
  postOrFail(ctx, route::kNotify, json{{"message", c.message}, {"level", c.level}});
  out::printSuccess("Showed " + yellow(c.level) + " notification in VS Code.");
  return 0;
}

int run(const Reload&, Context& ctx) {
  // The reload takes down the extension host that would answer, so any
  // outcome of the request is the expected one.
  (void)bridge::post(ctx.bridge, route::kCommand, json{{"command", kReloadWindowCommand}});
  out::printSuccess("VS Code is reloading.");
  return 0;
}

}  // namespace tovi::commands
