// The top of the program and the only place that ends it: parse, run the
// command's handler, turn what came back into an exit status.
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "base/output.h"
#include "base/utf8.h"
#include "bridge/transport.h"
#include "app/command_tree.h"
#include "mcp/call_words.h"

namespace {

using namespace tovi;

int runProgram(const std::vector<std::string>& args);

int runCommandLine(const std::vector<std::string>& args) {
  auto outcome = app::parseCommandLine(args);
  if (!outcome.command) {
    out::writeStdout(outcome.out);
    out::writeStderr(outcome.err);
    return outcome.status;
  }
  bridge::SelectionInput selection = bridge::selectionFromEnvironment(outcome.window);
  selection.notice = [](std::string_view line) { out::writeStderr(line); };
  bridge::WindowTransport transport(selection);
  commands::Context ctx{transport, selection, runProgram};
  try {
    // The leaf's factory paired the options with their run() (found by
    // argument-dependent lookup), so a command without a handler does not
    // compile.
    return outcome.command->run(ctx);
  } catch (const base::Failure& failure) {
    out::printFailure(failure.what());
    return 1;
  }
}

// The whole program on one command line; mcp's tool calls run it too.
int runProgram(const std::vector<std::string>& args) {
  int status = 0;
  try {
    try {
      status = runCommandLine(args);
    } catch (const std::exception& e) {
      // A fault of ours still ends with a readable line, not an abort.
      out::printFailure("internal error: " + base::toValidUtf8(e.what()));
      status = 1;
    }
  } catch (const out::WriteFailed&) {
    return out::kWriteFailedStatus;
  }
  std::fflush(stdout);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // A peer that hangs up must give EPIPE, not kill the program mid-line.
  std::signal(SIGPIPE, SIG_IGN);
  // A tool call mcp forked: its command line is on a descriptor, not in argv.
  if (argc == 2 && std::string_view(argv[1]) == mcp::kCallWordsArg) {
    auto words = mcp::readCallWords();
    if (!words) {
      std::fputs("mcp: the call's command line could not be read\n", stderr);
      return 1;
    }
    return runProgram(*words);
  }
  return runProgram(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
