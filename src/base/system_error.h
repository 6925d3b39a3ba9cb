// The wording of an errno value, as every message of ours shows it.
#pragma once

#include <string>

namespace tovi::base {

// "No such file or directory (os error 2)".
std::string systemErrorText(int errnum);

}  // namespace tovi::base
