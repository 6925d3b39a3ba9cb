/*
 * Handlers for the commands that ask the editor a question: problems, symbols, definitions,
 * references, hovers, tabs and the selection. Where files are named, they are looked up first, so
 * a missing one ends with the usage status before a request is sent. A handler then makes one
 * bridge request, checks the members it needs and prints the answer as JSON or as text. The JSON
 * branch returns before the text and its hints are written. Diagnostics alone has two further
 * statuses, for problems found and for checks that did not finish.
 */
#include "commands/knowledge.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <system_error>

#include "base/failure.h"
#include "base/output.h"
#include "base/text.h"
#include "bridge/protocol.h"
#include "bridge/transport.h"
#include "commands/common.h"
#include "commands/files.h"
#include "commands/knowledge_detail.h"

namespace tovi::commands {

namespace route = bridge::route;
using namespace knowledge_detail;

namespace {

// The rank is the index in kSeverities, so a smaller one is worse. An unknown name gives
// kSeverities.size(), one past the last valid index; test for that before indexing with it.
std::size_t severityRank(const std::string& name) {
  auto it = std::find(kSeverities.begin(), kSeverities.end(), name);
  return static_cast<std::size_t>(it - kSeverities.begin());
}

std::string plural(std::size_t n, const std::string& word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// What a cut list says under its lines.
void noteCut(const json& answer, std::size_t shown, std::string_view what) {
  if (!flagOf(answer, "truncated")) return;
  // The total is optional: with shown 100 and total 250 the hint starts "showing 100 of 250
  // symbols", without a total "showing 100 symbols".
  const json* total = member(answer, "total");
  const std::string of = total && total->is_number_unsigned()
                             ? " of " + std::to_string(total->get<std::uint64_t>())
                             : "";
  out::printHint("showing " + std::to_string(shown) + of + " " + std::string(what) +
                 "; --max N shows more");
}

}  // namespace

int run(const Diagnostics& c, Context& ctx) {
  // Rejected before any request, since the wait applies to files that are to be opened.
  if (c.wait && c.paths.empty()) {
    out::printError("--wait needs the files to open: diagnostics PATH... --wait SEC");
    return out::kUsageStatus;
  }
  json paths = json::array();
  for (const auto& typed : c.paths) {
    // Folders are accepted here, unlike in the other handlers. The first path that does not exist
    // ends the command, so no partial list is sent.
    auto path = existing(typed, false);
    if (!path) return out::kUsageStatus;
    paths.push_back(*path);
  }
  json body{{"paths", paths}};
  int seconds = bridge::kOrdinaryTimeoutSec;
  constexpr std::uint64_t kGrace = bridge::kWaitAnswerGraceSec;
  // Named files without a current check are checked first, for up to
  // kCheckSec, whatever --wait says.
  std::uint64_t waitSec = c.paths.empty() ? 0 : kCheckSec;
  if (c.wait) {
    body["wait"] = *c.wait;
    // The client must outlast the longer of the two waits: --wait 3 still counts as 10 here,
    // --wait 30 as 30, while the body carries the number as typed.
    waitSec = std::max<std::uint64_t>(waitSec, *c.wait);
  }
  if (c.wait || !c.paths.empty()) {
    // Compared by subtraction because waitSec + kGrace could wrap for a huge --wait, and the sum
    // must fit an int. Larger values are held at INT_MAX.
    seconds = waitSec > INT_MAX - kGrace ? INT_MAX : static_cast<int>(waitSec + kGrace);
  }
  json answer = valueOrFail(bridge::post(ctx.bridge, route::kDiagnostics, body, seconds));

  // Ranks up to these: error 0 ... hint 3.
  const std::size_t keep = c.severity ? severityRank(*c.severity) : kSeverities.size() - 1;
  // The 0 without --fail-on is a mere filler: failAt is read only when c.failOn is set.
  const std::size_t failAt = c.failOn ? severityRank(*c.failOn) : 0;
  bool failing = false;
  json kept = json::array();
  std::vector<std::size_t> counts(kSeverities.size(), 0);
  std::vector<std::string> files;
  for (const json& item : arrayMember(answer, "diagnostics")) {
    objectItem(item, "diagnostics");
    const std::size_t rank = severityRank(textOf(item, "severity"));
    // Must come before counts[rank], which has room for the known levels only.
    if (rank >= kSeverities.size()) malformed("unknown severity");
    // Called for its checks, the text is dropped: an item without a proper line or column fails
    // here, before anything is printed, with --json too.
    place(item);
    // Judged before the display filter. With --severity error --fail-on warning, a warning has
    // rank 1: it sets failing (1 <= 1) and is then left out of the list (1 > 0).
    if (c.failOn && rank <= failAt) failing = true;
    if (rank > keep) continue;
    kept.push_back(item);
    ++counts[rank];
    const std::string path = textOf(item, "path");
    // Compares with the last path only, so the file count relies on the answer keeping one file's
    // problems together.
    if (files.empty() || files.back() != path) files.push_back(path);
  }
  const json* settledMember = member(answer, "settled");
  // Only an explicit false means unfinished; an answer without "settled" counts as finished.
  const bool unsettled = settledMember && settledMember->is_boolean() && !settledMember->get<bool>();
  // A gate never passes on a check that did not finish.
  const int status = failing                  ? kProblemsFoundStatus
                     : unsettled && c.failOn ? kNotCheckedStatus
                                              : 0;
  // The filtered list replaces the editor's, so --severity holds for JSON as well; the answer's
  // other members stay as they came. The status is the same as for text.
  if (c.json) {
    answer["diagnostics"] = kept;
    out::printJson(answer);
    return status;
  }
  std::string text;
  for (const json& item : kept) {
    std::string tail =
        oneLine(base::join({optTextOf(item, "source"), optTextOf(item, "code")}, " "));
    // Joining leaves a stray space when source or code is empty. Trimmed, two empty parts give an
    // empty tail and no brackets.
    tail = std::string(base::trim(tail));
    text += place(item) + ": " + oneLine(textOf(item, "severity")) + ": " +
            oneLine(optTextOf(item, "message")) + (tail.empty() ? "" : " [" + tail + "]") + "\n";
  }
  // An unfinished check must not be reported as "No problems."
  if (kept.empty()) {
    text += unsettled ? "No problems reported before the check ended.\n" : "No problems.\n";
  } else {
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < kSeverities.size(); ++i) {
      if (counts[i] > 0) parts.push_back(plural(counts[i], kSeverities[i]));
    }
    text += plural(kept.size(), "problem") + " (" + base::join(parts, ", ") + ") in " +
            plural(files.size(), "file") + ".\n";
  }
  write(text);
  if (unsettled) {
    out::printHint(c.wait ? "the problems were still changing when --wait ran out"
                          : "the check did not finish within " + std::to_string(kCheckSec) +
                                " s; --wait SEC waits longer");
  }
  noteStale(answer);
  return status;
}

namespace {

// Writes a symbol before its children, indented two spaces a level. shown runs through the whole
// recursion, so nested symbols count too.
void symbolLines(const json& list, int depth, std::string& text, std::size_t& shown) {
  // The answer decides how deep this recursion goes, so it is bounded: depth 64 is still printed,
  // 65 fails.
  if (depth > 64) malformed("symbols nest too deeply");
  for (const json& s : list) {
    objectItem(s, "symbols");
    const std::uint64_t line = countOf(s, "line");
    const std::uint64_t end = countOf(s, "endLine");
    text += std::string(static_cast<std::size_t>(depth) * 2, ' ') + textOf(s, "kind") + " " +
            oneLine(textOf(s, "name")) + "  " + std::to_string(line) +
            (end != line ? "-" + std::to_string(end) : "") + "\n";
    ++shown;
    const json* children = member(s, "children");
    if (children && children->is_array()) symbolLines(*children, depth + 1, text, shown);
  }
}

}  // namespace

int run(const Symbols& c, Context& ctx) {
  json body{{"max", c.max}};
  // The query comes first: with --workspace, a PATH given as well is neither checked nor sent.
  if (c.workspace) {
    body["query"] = *c.workspace;
  } else if (!c.path) {
    out::printError("symbols needs a PATH, or --workspace QUERY");
    return out::kUsageStatus;
  } else {
    auto path = existing(*c.path, true);
    if (!path) return out::kUsageStatus;
    body["path"] = *path;
  }
  json answer = valueOrFail(
      bridge::post(ctx.bridge, route::kSymbols, body, bridge::kLanguageTimeoutSec));
  // Taken before the JSON branch, so both forms of output need a "symbols" array.
  const json& list = arrayMember(answer, "symbols");
  if (c.json) {
    out::printJson(answer);
    return 0;
  }
  std::string text;
  std::size_t shown = 0;
  // Workspace hits are a flat list from many files and carry their full place; a file's symbols
  // form a tree and show lines only.
  if (c.workspace) {
    for (const json& s : list) {
      objectItem(s, "symbols");
      const std::string container = optTextOf(s, "container");
      text += place(s) + ": " + oneLine(textOf(s, "kind")) + " " + oneLine(textOf(s, "name")) +
              (container.empty() ? "" : " (in " + oneLine(container) + ")") + "\n";
      ++shown;
    }
  } else {
    symbolLines(list, 0, text, shown);
  }
  if (shown == 0) text = "No symbols.\n";
  write(text);
  noteCut(answer, shown, "symbols");
  noteStale(answer);
  return 0;
}

namespace {

// The common path of definition and references. extra holds the request members beyond the
// position, none is the line for an empty list, and what names the items in the hint of a cut
// list.
int runLocations(Context& ctx, std::string_view path, const SourcePosition& at, json extra,
                 bool asJson, std::string_view none, std::string_view what) {
  auto file = existing(at.path, true);
  if (!file) return out::kUsageStatus;
  json body = positionBody(*file, at);
  // Merges the extra members into path, line and column; a member of the same name would replace
  // the position's.
  body.update(extra);
  auto answer = askAt(ctx, path, body, bridge::kLanguageTimeoutSec);
  // askAt has already printed why the position was refused, so only the status is left to give.
  if (!answer) return out::kUsageStatus;
  const json& list = arrayMember(*answer, "locations");
  if (asJson) {
    out::printJson(*answer);
    return 0;
  }
  std::string text;
  for (const json& loc : list) {
    objectItem(loc, "locations");
    text += place(loc) + ": " + oneLine(optTextOf(loc, "text")) + "\n";
  }
  write(list.empty() ? std::string(none) + "\n" : text);
  noteCut(*answer, list.size(), what);
  noteStale(*answer);
  return 0;
}

}  // namespace

int run(const Definition& c, Context& ctx) {
  return runLocations(ctx, route::kDefinition, c.at, json::object(), c.json,
                      "No definition found.", "definitions");
}

int run(const References& c, Context& ctx) {
  return runLocations(ctx, route::kReferences, c.at, json{{"max", c.max}}, c.json,
                      "No references found.", "references");
}

int run(const Hover& c, Context& ctx) {
  auto file = existing(c.at.path, true);
  if (!file) return out::kUsageStatus;
  auto answer = askAt(ctx, route::kHover, positionBody(*file, c.at), bridge::kLanguageTimeoutSec);
  if (!answer) return out::kUsageStatus;
  // Read ahead of the JSON branch, so both forms go through the same read of "text".
  const std::string text = textOf(*answer, "text");
  if (c.json) {
    out::printJson(*answer);
    return 0;
  }
  write(text.empty() ? "No hover information.\n" : text + "\n");
  noteStale(*answer);
  return 0;
}

int run(const Editors& c, Context& ctx) {
  json answer = getOrFail(ctx, route::kEditors);
  const json& tabs = arrayMember(answer, "tabs");
  if (c.json) {
    out::printJson(answer);
    return 0;
  }
  // Needs its own pass: one tab in a second group puts the group on every line, also on those
  // before it.
  bool groups = false;
  for (const json& t : tabs) {
    objectItem(t, "tabs");
    if (countOf(t, "group") > 1) groups = true;
  }
  std::string text;
  for (const json& t : tabs) {
    const std::string path = optTextOf(t, "path");
    // A tab without a path is shown by its label.
    std::string line = (flagOf(t, "active") ? "* " : "  ") +
                       oneLine(path.empty() ? textOf(t, "label") : path);
    if (groups) line += "  [group " + std::to_string(countOf(t, "group")) + "]";
    if (flagOf(t, "dirty")) line += "  modified";
    if (flagOf(t, "untitled")) line += "  not saved yet";
    const json* ranges = member(t, "visibleRanges");
    if (flagOf(t, "visible")) {
      std::vector<std::string> shown;
      if (ranges && ranges->is_array()) {
        for (const json& r : *ranges) {
          objectItem(r, "visibleRanges");
          shown.push_back(std::to_string(countOf(r, "line")) + "-" +
                          std::to_string(countOf(r, "endLine")));
        }
      }
      // A visible tab without ranges still says that it is visible, just not which lines.
      line += shown.empty() ? "  visible" : "  visible lines " + base::join(shown, ", ");
    }
    text += line + "\n";
  }
  write(tabs.empty() ? "No open tabs.\n" : text);
  return 0;
}

int run(const Selection& c, Context& ctx) {
  json answer = getOrFail(ctx, route::kSelection);
  const std::string path = oneLine(textOf(answer, "path"));
  const json& selections = arrayMember(answer, "selections");
  if (c.json) {
    out::printJson(answer);
    return 0;
  }
  std::string text;
  for (const json& s : selections) {
    objectItem(s, "selections");
    const std::string from = path + ":" + std::to_string(countOf(s, "line")) + ":" +
                             std::to_string(countOf(s, "column"));
    const std::string selected = optTextOf(s, "text");
    // An empty selection is a bare cursor, so only its start is printed.
    if (selected.empty()) {
      text += from + " (nothing selected)\n";
    } else {
      // The selected text keeps its line breaks and starts on a line of its own. A newline is
      // added only if it does not end in one, so the next selection starts a fresh line.
      text += from + "-" + std::to_string(countOf(s, "endLine")) + ":" +
              std::to_string(countOf(s, "endColumn")) + "\n" + selected +
              (selected.back() == '\n' ? "" : "\n");
    }
  }
  write(text);
  if (flagOf(answer, "untitled")) {
    out::printHint(oneLine(path) + " does not exist yet; saving the editor creates it.");
  }
  return 0;
}

}  // namespace tovi::commands
