// Any bytes: the UTF-8 helpers agree with each other, and what
// terminalSafe lets through holds no control character a terminal obeys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/output.h"
#include "base/utf8.h"

namespace {

// Tells whether one of the program's own style sequences starts at i. The index must not exceed
// the length, or substr throws.
bool isOwnStyleAt(std::string_view s, std::size_t i) {
  using namespace tovi::out;
  for (std::string_view seq : {kGreen, kRed, kBold, kDim, kCyan, kYellow, kReset}) {
    if (s.substr(i).starts_with(seq)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool valid = tovi::base::isValidUtf8(text);
  const std::string repaired = tovi::base::toValidUtf8(text);
  if (!tovi::base::isValidUtf8(repaired)) std::abort();
  if (valid && repaired != text) std::abort();

  const std::string safe = tovi::out::terminalSafe(text);
  // Checked before the scan, which relies on it: in valid UTF-8 the byte after 0xC2 is at least
  // 0x80, so below 0xA0 means a C1 control.
  if (!tovi::base::isValidUtf8(safe)) std::abort();
  for (std::size_t i = 0; i < safe.size(); ++i) {
    const auto c = static_cast<unsigned char>(safe[i]);
    // Only the escape byte is skipped; the rest of the sequence still passes through the checks
    // below. An escape that starts no known style falls through and aborts.
    if (c == 0x1b && isOwnStyleAt(safe, i)) continue;
    if (c < 0x20 && c != '\n' && c != '\t') std::abort();
    // C1 controls, U+0080..U+009F.
    if (c == 0xC2 && i + 1 < safe.size() && static_cast<unsigned char>(safe[i + 1]) < 0xA0) {
      std::abort();
    }
  }
  return 0;
}
