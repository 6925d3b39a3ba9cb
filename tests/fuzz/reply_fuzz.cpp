// Any bytes from the port: a reply or a failure, never a crash; the answer's
// end is found the same whether the bytes come at once or in pieces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bridge/reply.h"

using namespace tovi::bridge;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  for (bool timedOut : {false, true}) {
    BridgeReply r = interpretResponse(raw, Arrival{8821, 5, timedOut});
    if (r.ok() != r.failure.empty() || r.ok() != (r.problem == Problem::None)) std::abort();
  }
  (void)pickJsonText(raw);

  // Fed in pieces whose sizes come from the first byte.
  AnswerEnd whole;
  const bool atOnce = whole.reached(raw, false);
  AnswerEnd pieces;
  const std::size_t step = size == 0 ? 1 : 1 + data[0] % 17;
  bool seen = false;
  for (std::size_t n = 0; n < size && !seen;) {
    n = n + step < size ? n + step : size;
    seen = pieces.reached(raw.substr(0, n), false);
  }
  if (atOnce && !seen) std::abort();
  return 0;
}
