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

// The request reached the extension, which then hung up (its host going
// down) or answered with a failure (the command cancelled by the reload):
// the reload is under way. Not reaching it, or silence, is a failure.
bool reloadUnderWay(const bridge::BridgeReply& reply) {
  return reply.problem == bridge::Problem::HungUp || reply.problem == bridge::Problem::Refused;
}

}  // namespace

int run(const Command& c, Context& ctx) {
  json body{{"command", c.command}};
  if (c.args) {
    // ARGS that is not JSON is dropped: the command runs without arguments.
    if (auto args = parseWholeJson(*c.args)) body["args"] = std::move(*args);
  }
  auto reply = bridge::post(ctx.bridge, route::kCommand, body);
  if (c.command == kReloadWindowCommand && reloadUnderWay(reply)) {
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
  auto reply = bridge::post(ctx.bridge, route::kCommand, json{{"command", kReloadWindowCommand}});
  if (!reply.ok() && !reloadUnderWay(reply)) valueOrFail(std::move(reply));
  out::printSuccess("VS Code is reloading.");
  return 0;
}

}  // namespace tovi::commands
