// queue: push, pull, status, clear.
#include <unistd.h>
#include <cstdio>
#include <string>
#include <type_traits>

#include "commands/common.h"
#include "commands/handlers.h"
#include "base/output.h"
#include "base/utf8.h"

namespace tovi::commands {

namespace fe = tovi::cli;
using out::cyan;
using out::yellow;

namespace {

void runQueuePush(const fe::QueuePush& p) {
  json body{{"topic", p.topic}, {"type", p.type}};
  if (p.payload) body["payload"] = jsonOrString(*p.payload);
  if (p.ttl) body["ttlSec"] = *p.ttl;
  json answer = postOrFail("/queue/push", body);
  const std::string id = stringMember(answer, "id").value_or("?");
  out::printSuccess("Queued event " + cyan(id) + " on topic " + yellow(p.topic) + " (depth " +
                    compact(member(answer, "depth")) + ").");
}

void runQueuePull(const fe::QueuePull& p) {
  json body{{"max", p.max}, {"peek", p.peek}};
  if (p.topic) body["topic"] = *p.topic;
  out::printJson(postOrFail("/queue/pull", body));
}

void runQueueClear(const fe::QueueClear& p) {
  json body = json::object();
  if (p.topic) body["topic"] = *p.topic;
  json answer = postOrFail("/queue/clear", body);
  out::printSuccess("Cleared " + compact(member(answer, "cleared")) + " event(s), " +
                    compact(member(answer, "remaining")) + " remaining.");
}

}  // namespace

void runQueue(const fe::Queue& c) {
  std::visit(
      [](const auto& q) {
        using T = std::decay_t<decltype(q)>;
        if constexpr (std::is_same_v<T, fe::QueuePush>)
          runQueuePush(q);
        else if constexpr (std::is_same_v<T, fe::QueuePull>)
          runQueuePull(q);
        else if constexpr (std::is_same_v<T, fe::QueueStatus>)
          out::printJson(getOrFail("/queue/status"));
        else
          runQueueClear(q);
      },
      c.sub);
}


}  // namespace tovi::commands
