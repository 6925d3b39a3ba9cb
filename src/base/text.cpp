/*
 * Text helpers that keep no state; trim returns a view into its argument, so that text must
 * outlive the result.
 */
#include "base/text.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace tovi::base {

std::string_view trim(std::string_view text) {
  const auto b = text.find_first_not_of(kWhiteSpace);
  if (b == std::string_view::npos) return {};
  // For " ab " the first kept index is 1 and the last 2, so the length is 2 - 1 + 1 = 2.
  return text.substr(b, text.find_last_not_of(kWhiteSpace) - b + 1);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<std::size_t> parseCount(std::string_view text, int base) {
  std::size_t n = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), n, base);
  // from_chars stops at the first character it cannot use: "12x" in base 10 reads 12, but the
  // pointer falls short of the end.
  if (text.empty() || r.ec != std::errc{} || r.ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return n;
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
