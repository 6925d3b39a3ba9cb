// extensions: search, install, list, status and update of editor
// extensions.
#pragma once

#include <optional>
#include <string>

#include "commands/command.h"

namespace tovi::commands {

struct ExtensionsSearch {
  std::string query;
  bool operator==(const ExtensionsSearch&) const = default;
};
struct ExtensionsInstall {
  std::string id;
  bool operator==(const ExtensionsInstall&) const = default;
};
struct ExtensionsList {
  // When false, the request carries no `all` parameter at all, rather than a zero.
  bool all = false;
  bool operator==(const ExtensionsList&) const = default;
};
struct ExtensionsStatus {
  std::string id;
  // When true, `latest=1` is added to the request after the id.
  bool latest = false;
  bool operator==(const ExtensionsStatus&) const = default;
};
struct ExtensionsUpdate {
  // Empty means all extensions: the request body then has no `id`, and the success line speaks of
  // an update of all.
  std::optional<std::string> id{};
  bool operator==(const ExtensionsUpdate&) const = default;
};

// The overload is picked by the command's type; each sends one request through ctx and returns the
// exit status.
int run(const ExtensionsSearch& c, Context& ctx);
int run(const ExtensionsInstall& c, Context& ctx);
int run(const ExtensionsList& c, Context& ctx);
int run(const ExtensionsStatus& c, Context& ctx);
int run(const ExtensionsUpdate& c, Context& ctx);

using ExtensionsCommands = CommandList<ExtensionsSearch, ExtensionsInstall, ExtensionsList,
                                       ExtensionsStatus, ExtensionsUpdate>;

}  // namespace tovi::commands
