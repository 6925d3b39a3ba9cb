// How a command gives up. Only the top of the program turns a failure into
// output and an exit status, so every layer below can be run in-process.
#pragma once

#include <stdexcept>

namespace tovi::base {

// The message is UTF-8 and may hold several lines; each line that starts
// with "Hint:" is shown as a hint. The program ends with status 1.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace tovi::base
