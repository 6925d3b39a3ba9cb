/*
 * Chooses the home folder; the null test comes first because a string_view cannot be built from
 * null.
 */
#include "base/home_dir.h"

#include <cstdlib>

#include "base/utf8.h"

namespace tovi::base {

std::string resolveHomeDir(const char* homeValue) {
  if (homeValue != nullptr && isValidUtf8(homeValue)) return homeValue;
  return "/home/tovi";
}

std::string resolveHomeDir() {
  return resolveHomeDir(std::getenv("HOME"));
}

}  // namespace tovi::base
