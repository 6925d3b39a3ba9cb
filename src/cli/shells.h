// The shells `completions` writes scripts for.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovi::cli {

enum class Shell { Bash, Elvish, Fish, Powershell, Zsh };

// Their names in the order of Shell: "bash", "elvish", ...
const std::vector<std::string>& shells();
std::string shellName(Shell shell);
// The shell of that name; throws ConversionError (values.h) for another.
Shell shellNamed(std::string_view name);

}  // namespace tovi::cli
