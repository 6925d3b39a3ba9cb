// Any event-stream body, fed in pieces: output, error lines and a status,
// never a crash; a status is one a process can end with.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bridge/exec_events.h"

namespace {

struct NullSink final : tovi::bridge::ExecSink {
  void out(std::string_view) override {}
  void err(std::string_view) override {}
  void errorLine(std::string_view) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 64;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  NullSink sink;
  tovi::bridge::ExecEventStream stream(data[0]);
  for (std::size_t at = 0; at < body.size(); at += step) {
    if (!stream.feed(body.substr(at, step), sink)) break;
  }
  const int status = stream.finish(sink);
  if (status < 0 || status > 255) std::abort();
  return 0;
}
