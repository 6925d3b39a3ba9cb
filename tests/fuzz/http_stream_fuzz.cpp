// Any bytes as an HTTP answer, fed in pieces: a body no longer than the
// input, a state that is final after the close, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bridge/http_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tovi::bridge::ResponseStream;
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 64;
  const std::string_view raw(reinterpret_cast<const char*>(data) + 1, size - 1);
  ResponseStream r;
  std::size_t bodyBytes = 0;
  const ResponseStream::BodySink sink = [&](std::string_view b) {
    bodyBytes += b.size();
    return true;
  };
  for (std::size_t at = 0; at < raw.size(); at += step) r.feed(raw.substr(at, step), sink);
  const auto state = r.close();
  if (bodyBytes > raw.size()) std::abort();
  if (state != ResponseStream::State::Done && state != ResponseStream::State::Failed) std::abort();
  if (state == ResponseStream::State::Failed && r.failure().empty()) std::abort();
  return 0;
}
