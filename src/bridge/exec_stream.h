// `exec` streamed: POST /exec/stream on a loopback connection, handing the events'
// output to a sink as it arrives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bridge/exec_events.h"
#include "bridge/reply.h"

namespace tovi::bridge {

struct StreamOutcome {
  // Why the command's stream was never read (extension not reached,
  // or not answering as one): a message with "Hint:" lines. Empty when it was read.
  std::optional<std::string> failure;
  // The status to end with: the command's, or 1 when the stream ended
  // before its exit event.
  int status = 0;
  bool unreachable = false;  // with a failure: the connection was not made
};

// Runs COMMAND on the extension at `to`. Whatever the sink throws stops
// the reading and passes on.
StreamOutcome streamExec(const Endpoint& to, const std::string& command,
                         const std::optional<std::string>& cwd, std::uint64_t timeoutSec,
                         ExecSink& sink);

}  // namespace tovi::bridge
