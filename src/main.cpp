#include <csignal>
#include <string>
#include <vector>

#include "commands/dispatch.h"
#include "frontend/cli.h"
#include "frontend/output.h"

int main(int argc, char** argv) {
  // A peer that hangs up must give EPIPE, not kill the program mid-line.
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto outcome = tovi::frontend::parseCommandLine(args);
  if (!outcome.command) {
    tovi::out::writeStdout(outcome.out);
    tovi::out::writeStderr(outcome.err);
    tovi::out::exitWith(outcome.status);
  }
  tovi::out::exitWith(tovi::commands::dispatch(std::move(*outcome.command)));
}
