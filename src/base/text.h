// Small text helpers shared by every layer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovi::base {

inline constexpr std::string_view kWhiteSpace = " \t\n\r\v\f";

// `text` without white space at either end.
std::string_view trim(std::string_view text);

// ASCII letters compared without case, as HTTP header names are.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// All of `text` as an unsigned number in `base` (no sign, no spaces).
std::optional<std::size_t> parseCount(std::string_view text, int base);

// The items with `sep` between each two, empty items included.
std::string join(const std::vector<std::string>& items, std::string_view sep);

}  // namespace tovi::base
