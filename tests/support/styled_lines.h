// The program's tagged lines, spelled out byte by byte for expected output.
#pragma once

#include <string>

namespace tovi::testing {

inline std::string okLine(const std::string& m) { return "\x1b[32m\x1b[1mOK:\x1b[0m " + m + "\n"; }
inline std::string errorLine(const std::string& m) {
  return "\x1b[31m\x1b[1mERROR:\x1b[0m " + m + "\n";
}
inline std::string hintLine(const std::string& m) { return "\x1b[2mHint:\x1b[0m " + m + "\n"; }

}  // namespace tovi::testing
