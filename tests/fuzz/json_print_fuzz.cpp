// Any answer the transport accepts: printed as indented JSON, or refused as
// too deep, never a stack overflow; the printed text reads back as JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/failure.h"
#include "base/output.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return 0;
  try {
    tovi::out::checkPrintable(value);
  } catch (const tovi::base::Failure&) {
    return 0;
  }
  const std::string printed = tovi::out::formatJson(value);
  if (printed.empty() || printed.back() != '\n') std::abort();
  const auto again = nlohmann::json::parse(printed, nullptr, false);
  if (again.is_discarded()) std::abort();
  return 0;
}
