// Any command line (arguments split at NUL bytes): a command or a status
// with its text, never a crash or an exception.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_tree.h"
#include "cli/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  if (size == 0) args.clear();
  const auto outcome = tovi::app::parseCommandLine(args);
  if (!outcome.command && outcome.status != 0 && outcome.status != 2) std::abort();
  return 0;
}
