/*
 * Carries out the queue commands by turning each options struct into a bridge request and printing
 * the answer. Optional fields enter the body only when set, leaving the receiver to apply its own
 * rule for absent ones. Pull and status print the answer as JSON; push and clear pick members out
 * of it for a one-line message.
 */
#include "commands/queue.h"

#include "base/output.h"
#include "commands/common.h"

namespace tovi::commands {

namespace route = bridge::route;
using out::cyan;
using out::yellow;

int run(const QueuePush& c, Context& ctx) {
  json body{{"topic", c.topic}, {"type", c.type}};
  if (c.payload) body["payload"] = jsonOrString(*c.payload);
  if (c.ttl) body["ttlSec"] = *c.ttl;
  json answer = postOrFail(ctx, route::kQueuePush, body);
  const std::string id = stringMember(answer, "id").value_or("?");
  out::printSuccess("Queued event " + cyan(id) + " on topic " + yellow(c.topic) + " (depth " +
                    compact(member(answer, "depth")) + ").");
  return 0;
}

int run(const QueuePull& c, Context& ctx) {
  json body{{"max", c.max}, {"peek", c.peek}};
  if (c.topic) body["topic"] = *c.topic;
  if (!c.types.empty()) body["types"] = c.types;
  int seconds = bridge::kOrdinaryTimeoutSec;
  // A wait of 0 counts as no wait. With 20, waitSec is 20 and the request timeout grows by 20
  // seconds, so the request does not time out before the wait is over.
  if (c.wait && *c.wait > 0) {
    body["waitSec"] = *c.wait;
    // The answer comes when an item arrives or the wait ends: allow for both.
    seconds += static_cast<int>(*c.wait);
  }
  out::printJson(postOrFail(ctx, route::kQueuePull, body, seconds));
  return 0;
}

int run(const QueueStatus&, Context& ctx) {
  out::printJson(getOrFail(ctx, route::kQueueStatus));
  return 0;
}

int run(const QueueClear& c, Context& ctx) {
  // Starts as an object because a default-constructed json is null, and without --topic nothing is
  // added.
  json body = json::object();
  if (c.topic) body["topic"] = *c.topic;
  json answer = postOrFail(ctx, route::kQueueClear, body);
  out::printSuccess("Cleared " + compact(member(answer, "cleared")) + " event(s), " +
                    compact(member(answer, "remaining")) + " remaining.");
  return 0;
}

}  // namespace tovi::commands
