/*
 * Builds the command-tree leaves for the language and editor queries. Nothing is asked of the
 * editor here: each leaf pairs its argument list with a lambda that turns the parsed Values into
 * one options struct from knowledge.h, which a run overload takes. The ids in an argument list
 * must match the strings its lambda reads, because nothing at compile time ties them together.
 * Leaves that ask about a place in a file share positionArgument for the declaration and
 * positionValue for the conversion.
 */
#include "commands/knowledge_tree.h"

#include <string>
#include <vector>

namespace tovi::commands {

using namespace cli;

namespace {

SourcePosition positionValue(const std::string& text) {
  PositionParts p = readPosition(text);
  return SourcePosition{std::move(p.path), p.line, p.column};
}

// PATH:LINE:COL for the language questions; a bad one is a usage error.
Argument positionArgument() {
  // The id "position" is what the definition, references and hover lambdas read back, so a rename
  // has to reach all three. It is declared required, which is why they read it with text and not
  // optText.
  return positional("position", "PATH:LINE:COL", true,
                    "Where to ask: file, line and column, 1-based as compilers print them",
                    ArgKind::Position);
}

// Built during static initialisation, so knowledgeTree must not be called from another file's
// static initialiser.
const std::string kMaxHelp = "Show at most this many (the answer says when it was cut)";

// Reads a count and refuses 0 with a usage message: for id "max", `--max 0` gives "--max must be
// at least 1". The id is printed as it stands, so it has to be spelled like its flag.
std::uint64_t atLeastOne(const Values& v, const std::string& id) {
  const std::uint64_t n = v.unsignedValue(id);
  if (n == 0) throw ConversionError("--" + id + " must be at least 1");
  return n;
}

}  // namespace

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
                            "Exit with status 3 when a problem at this level or worse is present"),
                     kSeverities),
            option("wait", "SEC", K::Unsigned,
                   "Open the files first and wait up to SEC seconds for their problems to settle"),
            flag("json", "Output as JSON")},
           [](const Values& v) {
             // Fields are filled by position in the order Diagnostics declares them. severity and
             // failOn have the same type, so swapping them would still compile.
             return Diagnostics{v.list("paths"), v.optText("severity"), v.optText("fail_on"),
                                v.optUnsigned("wait"), v.flag("json")};
           }),
      leaf(Effect::Reads, "symbols", "List a file's symbols as a tree, or search the workspace's symbols",
           {positional("path", "PATH", false, "The file whose symbols to list"),
            option("workspace", "QUERY", K::Text, "Search symbols across the workspace instead"),
            option("max", "N", K::Unsigned, kMaxHelp, "100"), flag("json", "Output as JSON")},
           [](const Values& v) {
             // Passes on whichever of PATH and --workspace were given, including neither or both.
             // The "100" declared for max repeats the default in Symbols; change the two together.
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
             // A zero --max throws here, before a References value exists for run to act on.
             return References{positionValue(v.text("position")), atLeastOne(v, "max"),
                               v.flag("json")};
           }),
      leaf(Effect::Reads, "hover", "Show the hover text (type, documentation) at a position",
           {positionArgument(), flag("json", "Output as JSON")},
           [](const Values& v) { return Hover{positionValue(v.text("position")), v.flag("json")}; }),
      leaf(Effect::Reads, "editors", "List the open tabs: path, modified, active, visible lines",
           {flag("json", "Output as JSON")},
           [](const Values& v) { return Editors{v.flag("json")}; }),
      leaf(Effect::Reads, "selection", "Show the active editor's path, selections and selected text",
           {flag("json", "Output as JSON")},
           [](const Values& v) { return Selection{v.flag("json")}; }),
  };
}

}  // namespace tovi::commands
