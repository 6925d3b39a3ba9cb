// open, reveal and preview: one file or folder shown in the editor.
#pragma once

#include <string>

#include "commands/command.h"

namespace tovi::commands {

struct Open {
  std::string path;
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

int run(const Open& c, Context& ctx);
int run(const Reveal& c, Context& ctx);
int run(const Preview& c, Context& ctx);

using FilesCommands = CommandList<Open, Reveal, Preview>;

}  // namespace tovi::commands
