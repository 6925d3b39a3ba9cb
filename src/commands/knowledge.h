// What the editor's language features know, for agents: problems, symbols,
// definitions, references, hovers, the open tabs and the selection; and the
// edits they make: rename, code actions, format (knowledge_edits.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/command.h"

namespace tovi::commands {

// PATH:LINE:COL, 1-based as compilers print them.
struct SourcePosition {
  std::string path;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  bool operator==(const SourcePosition&) const = default;
};

// Problem levels, worst first.
inline const std::vector<std::string> kSeverities = {"error", "warning", "info", "hint"};
// Status when --fail-on finds a problem at its level or worse.
inline constexpr int kProblemsFoundStatus = 3;
// Status when --fail-on finds none but a check did not finish in time.
inline constexpr int kNotCheckedStatus = 4;
// How long the extension checks a named file that no tab shows (its CHECK_SEC).
inline constexpr std::uint64_t kCheckSec = 10;

struct Diagnostics {
  std::vector<std::string> paths{};
  std::optional<std::string> severity{};
  std::optional<std::string> failOn{};
  std::optional<std::uint64_t> wait{};
  bool json = false;
  bool operator==(const Diagnostics&) const = default;
};
struct Symbols {
  std::optional<std::string> path{};
  std::optional<std::string> workspace{};  // the query
  std::uint64_t max = 100;
  bool json = false;
  bool operator==(const Symbols&) const = default;
};
struct Definition {
  SourcePosition at;
  bool json = false;
  bool operator==(const Definition&) const = default;
};
struct References {
  SourcePosition at;
  std::uint64_t max = 100;
  bool json = false;
  bool operator==(const References&) const = default;
};
struct Hover {
  SourcePosition at;
  bool json = false;
  bool operator==(const Hover&) const = default;
};
// The editor's edits. A Fix without a line asks about the whole file.
struct Rename {
  SourcePosition at;
  std::string newName;
  bool dryRun = false;
  bool json = false;
  bool operator==(const Rename&) const = default;
};
struct Fix {
  std::string path;
  std::optional<std::uint64_t> line{};
  std::optional<std::uint64_t> column{};
  std::optional<std::string> kind{};
  std::optional<std::string> apply{};  // a number from 1, or a title
  bool dryRun = false;
  bool json = false;
  bool operator==(const Fix&) const = default;
};
struct Format {
  std::string path;
  bool dryRun = false;
  bool json = false;
  bool operator==(const Format&) const = default;
};
struct Editors {
  bool json = false;
  bool operator==(const Editors&) const = default;
};
struct Selection {
  bool json = false;
  bool operator==(const Selection&) const = default;
};

int run(const Diagnostics& c, Context& ctx);
int run(const Symbols& c, Context& ctx);
int run(const Definition& c, Context& ctx);
int run(const References& c, Context& ctx);
int run(const Hover& c, Context& ctx);
int run(const Rename& c, Context& ctx);
int run(const Fix& c, Context& ctx);
int run(const Format& c, Context& ctx);
int run(const Editors& c, Context& ctx);
int run(const Selection& c, Context& ctx);

using KnowledgeCommands = CommandList<Diagnostics, Symbols, Definition, References, Hover,
                                      Editors, Selection, Rename, Fix, Format>;

}  // namespace tovi::commands
