// Small text helpers shared by every layer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovi::base {

inline constexpr std::string_view kWhiteSpace = " \t\n\r\v\f";

// `text` without white space at either end.
std::string_view trim(std::string_view text);

// The items with `sep` between each two, empty items included.
std::string join(const std::vector<std::string>& items, std::string_view sep);

}  // namespace tovi::base
