#include "base/text.h"

namespace tovi::base {

std::string_view trim(std::string_view text) {
  const auto b = text.find_first_not_of(kWhiteSpace);
  if (b == std::string_view::npos) return {};
  return text.substr(b, text.find_last_not_of(kWhiteSpace) - b + 1);
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(items[i]);
  }
  return out;
}

}  // namespace tovi::base
