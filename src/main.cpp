#include <csignal>
#include <exception>
#include <string>
#include <vector>

#include "commands/dispatch.h"
#include "cli/parser.h"
#include "base/output.h"
#include "base/utf8.h"

int main(int argc, char** argv) {
  // A peer that hangs up must give EPIPE, not kill the program mid-line.
  std::signal(SIGPIPE, SIG_IGN);

  try {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto outcome = tovi::cli::parseCommandLine(args);
    if (!outcome.command) {
      tovi::out::writeStdout(outcome.out);
      tovi::out::writeStderr(outcome.err);
      tovi::out::exitWith(outcome.status);
    }
    tovi::out::exitWith(tovi::commands::dispatch(std::move(*outcome.command)));
  } catch (const std::exception& e) {
    // A fault of ours still ends with a readable line, not an abort.
    tovi::out::failWith("internal error: " + tovi::base::toValidUtf8(e.what()));
  }
}
