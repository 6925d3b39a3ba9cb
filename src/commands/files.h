// open, reveal and preview: one file or folder shown in the editor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "commands/command.h"

namespace tovi::commands {

struct Open {
  std::string path;
  std::optional<std::uint64_t> line{};    // from --line: the path is taken as it is
  std::optional<std::uint64_t> column{};  // from --column, only with a line
  bool operator==(const Open&) const = default;
};
struct Reveal {
  std::string path;
  bool operator==(const Reveal&) const = default;
};
struct Preview {
  std::string path;
  bool operator==(const Preview&) const = default;
};

// A relative path joined to this process's working directory (the editor's
// own is not the user's); absolute and empty paths come back unchanged.
std::string resolveAgainstCwd(const std::string& typed);

// PATH:LINE or PATH:LINE:COL, read from the right, lines and columns from 1;
// nothing when the text does not end so (or PATH would be empty).
struct LineSuffix {
  std::string path;
  std::uint64_t line = 0;
  std::optional<std::uint64_t> column;
  bool operator==(const LineSuffix&) const = default;
};
std::optional<LineSuffix> splitLineSuffix(const std::string& typed);

int run(const Open& c, Context& ctx);
int run(const Reveal& c, Context& ctx);
int run(const Preview& c, Context& ctx);

using FilesCommands = CommandList<Open, Reveal, Preview>;

}  // namespace tovi::commands
