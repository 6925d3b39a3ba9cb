// What the knowledge handlers share (knowledge.cpp, knowledge_edits.cpp):
// reading the editor's answers, which are trusted for nothing, and checking
// the files named on the command line.
#pragma once

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/failure.h"
#include "base/output.h"
#include "bridge/protocol.h"
#include "bridge/transport.h"
#include "commands/common.h"
#include "commands/files.h"
#include "commands/knowledge.h"

namespace tovi::commands::knowledge_detail {

namespace fs = std::filesystem;

// ---- reading the editor's answer, which is trusted for nothing

inline const json& objectItem(const json& item, std::string_view list) {
  if (!item.is_object()) malformed("an item of \"" + std::string(list) + "\" is not an object");
  return item;
}

inline std::uint64_t countOf(const json& item, std::string_view key) {
  const json* m = member(item, key);
  if (!m || !m->is_number_unsigned()) malformed("\"" + std::string(key) + "\" is not a count");
  return m->get<std::uint64_t>();
}

inline std::string place(const json& item) {
  return oneLine(textOf(item, "path")) + ":" + std::to_string(countOf(item, "line")) + ":" +
         std::to_string(countOf(item, "column"));
}

inline void write(const std::string& text) { out::writeStdout(out::terminalSafe(text)); }

// ---- sending

// The answer, or exit status 2 when the editor found the position outside the file.
inline std::optional<json> askAt(Context& ctx, std::string_view path, json body, int seconds) {
  json answer = valueOrFail(bridge::post(ctx.bridge, path, body, seconds));
  if (auto bad = stringMember(answer, "badPosition")) {
    out::printError(*bad);
    return std::nullopt;
  }
  return answer;
}

// The typed path made absolute, or the usage error naming a path that is not there.
inline std::optional<std::string> existing(const std::string& typed, bool fileOnly) {
  const std::string path = resolveAgainstCwd(typed);
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (!fs::exists(status)) {
    out::printError("no such file: " + typed);
    return std::nullopt;
  }
  if (fileOnly && fs::is_directory(status)) {
    out::printError(typed + " is a folder, not a file");
    return std::nullopt;
  }
  return path;
}

inline json positionBody(const std::string& path, const SourcePosition& at) {
  return json{{"path", path}, {"line", at.line}, {"column", at.column}};
}

// A Hint for each file whose editor text was not the disk's when it answered.
inline void noteStale(const json& answer) {
  const json* stale = member(answer, "stale");
  if (!stale || !stale->is_array()) return;
  for (const json& s : *stale) {
    objectItem(s, "stale");
    const std::string why = textOf(s, "why");
    const std::string path = oneLine(textOf(s, "path"));
    if (why == "unsaved") {
      out::printHint(path + " has unsaved changes in the editor: this answer is about the editor's text, not the disk's");
    } else {
      out::printHint(path + " changed on disk after the editor read it: this answer may be out of date");
    }
  }
}

}  // namespace tovi::commands::knowledge_detail
