// rename, fix and format: the edits the editor's language features make.
#include <string>
#include <vector>

#include "commands/knowledge.h"
#include "base/text.h"
#include "commands/knowledge_detail.h"

namespace tovi::commands {

namespace route = bridge::route;
using namespace knowledge_detail;

namespace {

// Adds an "s" for any number but 1: "0 changes", "1 change", "2 changes".
std::string count(std::uint64_t n, const std::string& word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// An answer without `applied` is the server's note that the editor was still
// at work when its time ran out.
bool appliedOf(const json& answer) {
  const json* applied = member(answer, "applied");
  if (!applied || !applied->is_boolean()) {
    throw base::Failure(
        "The editor did not finish in time; the edit may have been made in part.\n"
        "Hint: tovi-vscode editors shows the files with unsaved changes");
  }
  // False is a proper answer too: it means that nothing was changed, as in a dry run.
  return applied->get<bool>();
}

// Each changed file with its number of changes; a dry run lists every edit.
std::string fileLines(const json& answer, bool dryRun) {
  std::string text;
  for (const json& f : arrayMember(answer, "files")) {
    objectItem(f, "files");
    // The number may be absent: a file changed by an action's command has none to show, and gets
    // words in its place.
    const json* changes = member(f, "changes");
    text += oneLine(textOf(f, "path")) + ": " +
            (changes && changes->is_number_unsigned()
                 ? count(changes->get<std::uint64_t>(), "change")
                 : std::string("changed by the action's command")) +
            "\n";
    if (!dryRun) continue;
    const json* edits = member(f, "edits");
    if (!edits || !edits->is_array()) continue;
    for (const json& e : *edits) {
      // dump() puts the new text in quotes and escapes its line breaks, so an edit stays on one
      // line, as in 3:5-3:8 "total".
      objectItem(e, "edits");
      text += "  " + std::to_string(countOf(e, "line")) + ":" + std::to_string(countOf(e, "column")) +
              "-" + std::to_string(countOf(e, "endLine")) + ":" +
              std::to_string(countOf(e, "endColumn")) + " " + json(textOf(e, "newText")).dump() +
              "\n";
    }
  }
  return text;
}

// "3 changes in 2 files"
std::string amount(const json& answer) {
  // Both members are required here, unlike the per-file number: without a "changes" count the
  // answer is malformed.
  return count(countOf(answer, "changes"), "change") + " in " +
         count(arrayMember(answer, "files").size(), "file");
}

// Prints the edit's answer: its files, then what was done (`done`) or would be.
int report(const json& answer, bool asJson, const std::string& done, const std::string& would) {
  // Comes before the JSON branch, so an edit that did not finish in time is a failure in both
  // forms of output.
  const bool applied = appliedOf(answer);
  if (asJson) {
    out::printJson(answer);
    return 0;
  }
  // The answer's own flag, not the command line's, decides between the two texts, so the report
  // tells what the editor says it did.
  std::string text = fileLines(answer, !applied);
  text += applied ? done + ": " + amount(answer) + ", saved.\n"
                  : would + ": " + amount(answer) + "; nothing changed (--dry-run).\n";
  write(text);
  if (auto note = stringMember(answer, "note")) out::printHint(oneLine(*note));
  noteStale(answer);
  return 0;
}

}  // namespace

int run(const Rename& c, Context& ctx) {
  auto file = existing(c.at.path, true);
  if (!file) return out::kUsageStatus;
  // The position selects the name to change; the old name is not sent but comes back in the answer
  // as "from".
  json body = positionBody(*file, c.at);
  body["newName"] = c.newName;
  if (c.dryRun) body["dryRun"] = true;
  auto answer = askAt(ctx, route::kRename, body, bridge::kEditTimeoutSec);
  if (!answer) return out::kUsageStatus;
  const std::string from = oneLine(optTextOf(*answer, "from"));
  const std::string to = oneLine(c.newName);
  return report(*answer, c.json, "Renamed " + from + " to " + to,
                "Would rename " + from + " to " + to);
}

// Two requests in one: with --apply the answer describes an edit and goes to report(), without it
// the answer is a list of actions to choose from.
int run(const Fix& c, Context& ctx) {
  auto file = existing(c.path, true);
  if (!file) return out::kUsageStatus;
  json body{{"path", *file}};
  // Optional members are left out rather than sent as null, so a body without "line" asks about
  // the whole file.
  if (c.line) body["line"] = *c.line;
  if (c.column) body["column"] = *c.column;
  if (c.kind) body["kind"] = *c.kind;
  if (c.apply) body["apply"] = *c.apply;
  if (c.dryRun) body["dryRun"] = true;
  auto answer = askAt(ctx, route::kFix, body, bridge::kEditTimeoutSec);
  if (!answer) return out::kUsageStatus;
  if (c.apply) {
    const std::string title = "\"" + oneLine(optTextOf(*answer, "action")) + "\"";
    return report(*answer, c.json, "Applied " + title, "Would apply " + title);
  }
  const json& actions = arrayMember(*answer, "actions");
  if (c.json) {
    out::printJson(*answer);
    return 0;
  }
  std::string text;
  for (const json& a : actions) {
    objectItem(a, "actions");
    std::vector<std::string> tags;
    if (auto kind = stringMember(a, "kind")) tags.push_back(oneLine(*kind));
    if (flagOf(a, "preferred")) tags.push_back("preferred");
    // The number printed is the editor's own index, the one to give back to --apply, as in "2. Add
    // include  [quickfix, preferred]".
    text += std::to_string(countOf(a, "index")) + ". " + oneLine(textOf(a, "title")) +
            (tags.empty() ? "" : "  [" + base::join(tags, ", ") + "]");
    if (auto disabled = stringMember(a, "disabled")) text += "  (cannot apply: " + oneLine(*disabled) + ")";
    text += "\n";
    const json* fixes = member(a, "fixes");
    if (fixes && fixes->is_array()) {
      for (const json& f : *fixes) {
        // Entries that are not strings are passed over, where a malformed action ends the command.
        if (f.is_string()) text += "   fixes: " + oneLine(f.get<std::string>()) + "\n";
      }
    }
  }
  if (actions.empty()) {
    text = "No code actions offered there (" + oneLine(optTextOf(*answer, "language")) + ").\n";
  }
  write(text);
  noteStale(*answer);
  return 0;
}

int run(const Format& c, Context& ctx) {
  auto file = existing(c.path, true);
  if (!file) return out::kUsageStatus;
  json body{{"path", *file}};
  if (c.dryRun) body["dryRun"] = true;
  // Sent without askAt, as the body holds no position that could be refused.
  json answer = valueOrFail(bridge::post(ctx.bridge, route::kFormat, body, bridge::kEditTimeoutSec));
  // Only a finished, real run with no files ends here. JSON and dry runs go on to report(), which
  // makes the appliedOf check for them.
  if (!c.json && appliedOf(answer) && arrayMember(answer, "files").empty()) {
    // The editor cannot tell "formatted already" from "no formatter": the note says both.
    const std::string note = oneLine(optTextOf(answer, "note"));
    // The note's first character gives way to a capital "N", so this relies on a note that starts
    // with "n". The empty test must come first: substr(1) on an empty string throws.
    write(note.empty() ? *file + " is formatted already.\n"
                       : "N" + note.substr(1) + ".\n");
    return 0;
  }
  return report(answer, c.json, "Formatted", "Would format");
}

}  // namespace tovi::commands
