// The home folder that per-user files (port file, skills, completions) hang
// from.
#pragma once

#include <string>

namespace tovi::base {

// HOME when it is set and valid UTF-8, used exactly as found; else
// "/home/tovi".
std::string resolveHomeDir(const char* homeValue);
std::string resolveHomeDir();

}  // namespace tovi::base
