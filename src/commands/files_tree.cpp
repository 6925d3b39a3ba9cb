/*
 * Declares open, reveal and preview and converts their parsed values into command structs. Only
 * open has rules that tie its options together; its lambda checks them, so a bad combination
 * throws before an Open is made.
 */
#include "commands/files_tree.h"

#include <string>
#include <vector>

namespace tovi::commands {

using namespace cli;

std::vector<CommandNode> filesTree() {
  using K = ArgKind;
  return {
      leaf(Effect::Acts, "open",
           "Open a file in VS Code, optionally with the cursor at a line (a path with nothing "
           "there opens a new editor that saving creates)",
           {positional("path", "PATH[:LINE[:COL]]", true,
                       "File to open; a trailing :LINE or :LINE:COL (1-based) puts the cursor "
                       "there, unless a file of that whole name exists"),
            option("line", "N", K::Unsigned,
                   "Put the cursor on this line (1-based) and take PATH as it is, colons and all"),
            option("column", "N", K::Unsigned, "Column for --line (1-based; default 1)")},
           [](const Values& v) {
             const auto line = v.optUnsigned("line");
             const auto column = v.optUnsigned("column");
             // An unsigned value may still be 0, while positions count from 1. The optionals are
             // tested first, so an omitted option passes.
             if ((line && *line == 0) || (column && *column == 0)) {
               throw ConversionError("lines and columns start at 1");
             }
             // Without this, "a.cpp:5" with --column 3 would reach the handler with no line, and
             // splitting the suffix would overwrite the column.
             if (column && !line) throw ConversionError("--column needs --line");
             return Open{v.text("path"), line, column};
           }),
      leaf(Effect::Acts, "reveal", "Reveal a file or folder in the VS Code Explorer sidebar",
           {positional("path", "PATH", true, "Path to reveal")},
           [](const Values& v) { return Reveal{v.text("path")}; }),
      leaf(Effect::Acts, "preview", "Preview a Markdown file",
           {positional("path", "PATH", true, "Markdown file path")},
           [](const Values& v) { return Preview{v.text("path")}; }),
  };
}

}  // namespace tovi::commands
