// Runs the handler of one parsed command.
#pragma once

#include "cli/parser.h"

namespace tovi::commands {

// Returns the exit status; most handlers end the process themselves on
// failure and return 0 on success.
int dispatch(cli::CommandValue command);

}  // namespace tovi::commands
