/*
 * Describes the knowledge commands to the parser: names, arguments, help texts and whether a
 * command reads or changes. A leaf ends in a function that turns the parsed values into the
 * command's struct, which the run() overloads then take. Values that need more than a plain read
 * pass through the helpers above the tree: positions, the place given to fix, and limits that may
 * not be 0. The helpers that check a value report a bad one with ConversionError, so it is caught
 * before a request is made.
 */
#include "commands/knowledge_tree.h"

#include <optional>
#include <string>
#include <vector>

namespace tovi::commands {

using namespace cli;

namespace {

// Turns the parser's parts into the struct the handlers use; p is a local copy, so its path can be
// moved out.
SourcePosition positionValue(const std::string& text) {
  PositionParts p = readPosition(text);
  return SourcePosition{std::move(p.path), p.line, p.column};
}

// PATH:LINE:COL for the language questions; a bad one is a usage error.
Argument positionArgument() {
  return positional("position", "PATH:LINE:COL", true,
                    "Where to ask: file, line and column, 1-based as compilers print them",
                    ArgKind::Position);
}

// Shared by symbols and references, whose handlers both add the hint about a cut list.
const std::string kMaxHelp = "Show at most this many (the answer says when it was cut)";

// PATH, PATH:LINE or PATH:LINE:COL; a path may itself hold colons.
Fix fixAt(const std::string& text) {
  // Gives nothing unless the part is all digits. An empty part, a sign or a letter means that the
  // colon belongs to the path, which is no error.
  auto number = [](const std::string& part) -> std::optional<std::uint64_t> {
    if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return readUnsigned(part);
  };
  Fix f{text};
  std::vector<std::uint64_t> found;
  std::string rest = text;
  // Reads from the right, two numbers at most. "src/a.cpp:12:5" yields 5, then 12, and leaves
  // "src/a.cpp"; "a:b.cpp" stops at once and stays whole. With three numbers, as in "a:1:2:3", the
  // path is "a:1".
  while (found.size() < 2) {
    const auto colon = rest.rfind(':');
    // A colon at the very start is not split off, so ":12" is a path and the path does not become
    // empty through splitting.
    if (colon == std::string::npos || colon == 0) break;
    auto n = number(rest.substr(colon + 1));
    if (!n) break;
    // Only a number in the place of a line or column gets here, so "a.cpp:0" is refused rather
    // than taken as a file name.
    if (*n == 0) throw ConversionError("'" + text + "': lines and columns start at 1");
    // Put in front because the column is read before the line; found ends up in the order typed.
    found.insert(found.begin(), *n);
    rest = rest.substr(0, colon);
  }
  f.path = rest;
  // A single number is a line, so a column is set only together with one.
  if (!found.empty()) f.line = found[0];
  if (found.size() > 1) f.column = found[1];
  return f;
}

// For limits where 0 would ask for nothing. id serves both as the key of the value and as the
// option's name in the message, so it must read the same in both.
std::uint64_t atLeastOne(const Values& v, const std::string& id) {
  const std::uint64_t n = v.unsignedValue(id);
  if (n == 0) throw ConversionError("--" + id + " must be at least 1");
  return n;
}

}  // namespace

// The ids given to the arguments are the keys the functions look up, so the two must change
// together. They may differ from what the user sees, as "fail_on" does from --fail-on.
std::vector<CommandNode> knowledgeTree() {
  using K = ArgKind;
  return {
      // What the editor knows, for agents.
      leaf(Effect::Reads, "diagnostics", "List the problems (errors, warnings) the editor holds, for files or all",
           {many(positional("paths", "PATH", false,
                            "Files or folders to report on (default: every file)")),
            choosing(option("severity", "SEVERITY", K::Text, "Show only this level and worse"),
                     kSeverities),
            choosing(option("fail_on", "SEVERITY", K::Text,
                            "Exit with status 3 when a problem at this level or worse is present, 4 when a "
                            "file's check did not finish"),
                     kSeverities),
            option("wait", "SEC", K::Unsigned,
                   "Open the files first and wait up to SEC seconds for their problems to settle "
                   "(without it, a named file no tab shows is checked for up to 10 s)"),
            flag("json", "Output as JSON")},
           [](const Values& v) {
             // Filled by position. severity and failOn have the same type, so swapping them would
             // still compile and mix up the filter and the gate. Both options take their choices
             // from kSeverities, the list severityRank() searches.
             return Diagnostics{v.list("paths"), v.optText("severity"), v.optText("fail_on"),
                                v.optUnsigned("wait"), v.flag("json")};
           }),
      leaf(Effect::Reads, "symbols", "List a file's symbols as a tree, or search the workspace's symbols",
           {positional("path", "PATH", false, "The file whose symbols to list"),
            option("workspace", "QUERY", K::Text, "Search symbols across the workspace instead"),
            option("max", "N", K::Unsigned, kMaxHelp, "100"), flag("json", "Output as JSON")},
           [](const Values& v) {
             // PATH and --workspace are both optional here; the rule that one of them must be
             // given is kept by the handler.
             return Symbols{v.optText("path"), v.optText("workspace"), atLeastOne(v, "max"),
                            v.flag("json")};
           }),
      leaf(Effect::Reads, "definition", "Show where the name at a position is defined",
           {positionArgument(), flag("json", "Output as JSON")},
           [](const Values& v) {
             return Definition{positionValue(v.text("position")), v.flag("json")};
           }),
      leaf(Effect::Reads, "references", "List where the name at a position is used",
           {positionArgument(), option("max", "N", K::Unsigned, kMaxHelp, "100"),
            flag("json", "Output as JSON")},
           [](const Values& v) {
             // The default "100" passes through atLeastOne as well; only a typed 0 is refused.
             return References{positionValue(v.text("position")), atLeastOne(v, "max"),
                               v.flag("json")};
           }),
      leaf(Effect::Reads, "hover", "Show the hover text (type, documentation) at a position",
           {positionArgument(), flag("json", "Output as JSON")},
           [](const Values& v) { return Hover{positionValue(v.text("position")), v.flag("json")}; }),
      leaf(Effect::Changes, "rename",
           "Rename the name at a position with the language's rename, in every file that uses it; "
           "saved",
           {positionArgument(), positional("new_name", "NEW_NAME", true, "The new name"),
            flag("dry_run", "List the changes, change nothing"), flag("json", "Output as JSON")},
           [](const Values& v) {
             // The last two are both bool: dry_run must stay ahead of json, or asking for JSON
             // would become a dry run.
             return Rename{positionValue(v.text("position")), v.text("new_name"), v.flag("dry_run"),
                           v.flag("json")};
           }),
      leaf(Effect::Changes, "fix",
           "List the code actions (quick fixes, refactorings, organize imports) the editor offers "
           "there, or apply one and save",
           {positional("place", "PATH[:LINE[:COL]]", true,
                       "The file, a line of it, or a position (1-based); the whole file without a line"),
            option("kind", "KIND", K::Text,
                   "Only actions of this kind: quickfix, refactor, source.organizeImports, "
                   "source.fixAll, ..."),
            option("apply", "N|TITLE", K::Text, "Apply the action with this number or title"),
            flag("dry_run", "With --apply: list its changes, change nothing"),
            flag("json", "Output as JSON")},
           [](const Values& v) {
             // fixAt sets path, line and column from the one argument. The other fields are set by
             // name, so their order does not matter here.
             Fix f = fixAt(v.text("place"));
             f.kind = v.optText("kind");
             // Kept as text, since it may be a number or a title; the handler sends it on as
             // typed.
             f.apply = v.optText("apply");
             f.dryRun = v.flag("dry_run");
             f.json = v.flag("json");
             return f;
           }),
      leaf(Effect::Changes, "format", "Format a file with the formatter the editor uses for it; saved",
           {positional("path", "PATH", true, "The file to format"),
            flag("dry_run", "List the changes, change nothing"), flag("json", "Output as JSON")},
           [](const Values& v) { return Format{v.text("path"), v.flag("dry_run"), v.flag("json")}; }),
      leaf(Effect::Reads, "editors", "List the open tabs: path, modified, active, visible lines",
           {flag("json", "Output as JSON")},
           [](const Values& v) { return Editors{v.flag("json")}; }),
      leaf(Effect::Reads, "selection", "Show the active editor's path, selections and selected text",
           {flag("json", "Output as JSON")},
           [](const Values& v) { return Selection{v.flag("json")}; }),
  };
}

}  // namespace tovi::commands
