/*
 * Joins strerror's text and the number itself, which stays searchable whatever the wording.
 */
#include "base/system_error.h"

#include <cstring>

namespace tovi::base {

std::string systemErrorText(int errnum) {
  return std::string(std::strerror(errnum)) + " (os error " + std::to_string(errnum) + ")";
}

}  // namespace tovi::base
