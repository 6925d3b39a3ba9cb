/*
 * Declares the `queue` group and converts each leaf's parsed Values into the options struct its
 * run overload takes. The ids given to positional, option and flag are the keys the lambdas read,
 * so both sides must change together. Limits that can be judged from the command line alone, such
 * as the longest wait, are enforced during conversion, before any request is made.
 */
#include "commands/queue_tree.h"

#include <string>
#include <vector>

#include "bridge/protocol.h"

namespace tovi::commands {

using namespace cli;

std::vector<CommandNode> queueTree() {
  using K = ArgKind;
  // The effect belongs to the whole leaf, so pull is marked as changing the queue even though
  // --peek leaves it as it was.
  return {
      group(
          "queue", "Shared event queue between container processes and the QD/QW frontend",
          {
              leaf(Effect::Acts, "push", "Push an event for the frontend to pull",
                   {
                       positional("topic", "TOPIC", true, "Topic, e.g. login, progress"),
                       option("type", "TYPE", K::Text, "Event type, e.g. refresh-needed", "event"),
                       option("payload", "PAYLOAD", K::Text, "JSON payload"),
                       option("ttl", "TTL", K::Unsigned,
                              "Expire after this many seconds if never pulled"),
                   },
                   [](const Values& v) {
                     // type is read with text because its option has the default "event"; payload
                     // and ttl have none and stay absent when omitted.
                     return QueuePush{v.text("topic"), v.text("type"), v.optText("payload"),
                                      v.optUnsigned("ttl")};
                   }),
              leaf(Effect::Changes, "pull", "Pull (consume) events; --peek reads without consuming",
                   {
                       option("topic", "TOPIC", K::Text, "Only this topic"),
                       option("max", "MAX", K::Unsigned, "Max events to pull", "50"),
                       flag("peek", "Read without consuming"),
                       option("wait", "SEC", K::Unsigned,
                              "When nothing matches, wait up to SEC seconds for an event"),
                       many(option("type", "TYPE", K::Text,
                                   "Only events of this type; repeat for several (default: every "
                                   "type); the others stay in the queue")),
                   },
                   [](const Values& v) {
                     const auto wait = v.optUnsigned("wait");
                     // Compared while still unsigned, because run later narrows the wait to int
                     // and adds it to the request timeout. The limit itself is accepted. An absent
                     // wait skips the test, and 0 passes it and is later treated as no wait.
                     if (wait && *wait > bridge::kPullMaxWaitSec) {
                       throw ConversionError("--wait must be at most " +
                                             std::to_string(bridge::kPullMaxWaitSec) + " seconds");
                     }
                     // The flag is --type but the field is types: repeats are gathered into a
                     // list, which is empty when the flag is missing and then selects every type.
                     // It comes last because the values follow QueuePull's field order.
                     return QueuePull{v.optText("topic"), v.unsignedValue("max"), v.flag("peek"),
                                      wait, v.list("type")};
                   }),
              leaf(Effect::Reads, "status", "Show queue depth and per-topic counts", {}, plain<QueueStatus>),
              leaf(Effect::Changes, "clear", "Clear all events, or one topic with --topic",
                   {option("topic", "TOPIC", K::Text, "")},
                   [](const Values& v) { return QueueClear{v.optText("topic")}; }),
          }),
  };
}

}  // namespace tovi::commands
