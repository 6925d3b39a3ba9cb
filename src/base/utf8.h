// UTF-8 checks for outside text: arguments, answers, stdin.
#pragma once

#include <string>
#include <string_view>

namespace tovi::base {

// Well-formed UTF-8 (no overlongs, surrogates or code points above U+10FFFF).
bool isValidUtf8(std::string_view text);

// The text with each ill-formed sequence replaced by U+FFFD.
std::string toValidUtf8(std::string_view text);

}  // namespace tovi::base
