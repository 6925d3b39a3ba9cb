#pragma once

#include <string_view>

namespace tovi::installer {

// Prints the completion script for SHELL; returns the process exit status.
int runCompletions(std::string_view shell);

}  // namespace tovi::installer
