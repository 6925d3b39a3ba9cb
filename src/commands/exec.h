// The exit status of a buffered exec, taken from the extension's answer.
#pragma once

#include <nlohmann/json.hpp>

namespace tovi::commands {

// An integer `exitCode` is passed on; a time-out with no other status is
// 124; a null `exitCode` (killed, output cap, failed start) is 128 + the
// named signal's number, else 1. Answers without `exitCode` give 0.
int execExitStatus(const nlohmann::json& answer);

}  // namespace tovi::commands
