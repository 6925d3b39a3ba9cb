/*
 * Shows one file or folder in the editor for open, reveal and preview. The typed path is made
 * absolute, posted to the command's route, and the result is printed. A path that does not exist
 * does not stop the request. Only open looks for a trailing line and column, and only when the
 * whole text names nothing on disk.
 */
#include "commands/files.h"

#include <charconv>
#include <filesystem>
#include <system_error>

#include "base/output.h"
#include "commands/common.h"

namespace tovi::commands {

using bridge::route::kOpen;
using bridge::route::kPreview;
using bridge::route::kReveal;
using out::cyan;

namespace fs = std::filesystem;

namespace {

json pathBody(const std::string& path) {
  return json{{"path", path}};
}

// A path that is not there is still sent; the user is told after the answer.
bool missing(const std::string& path) {
  // The error_code form does not throw. When the check itself fails, ec is set and the path does
  // not count as missing.
  std::error_code ec;
  return !fs::exists(path, ec) && !ec;
}

// A positive decimal number, nothing else.
std::optional<std::uint64_t> positive(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // from_chars stops at the first character that is no digit, so the end check refuses "5a"; a
  // number too large for 64 bits sets ec, and 0 is refused because positions start at 1.
  if (ec != std::errc() || end != digits.data() + digits.size() || n == 0) return std::nullopt;
  return n;
}

}  // namespace

std::optional<LineSuffix> splitLineSuffix(const std::string& typed) {
  const auto last = typed.rfind(':');
  // A colon at index 0 would leave an empty path; refusing it also keeps `last - 1` below from
  // wrapping.
  if (last == std::string::npos || last == 0) return std::nullopt;
  const auto tail = positive(std::string_view(typed).substr(last + 1));
  if (!tail) return std::nullopt;
  const auto before = typed.rfind(':', last - 1);
  if (before != std::string::npos && before > 0) {
    if (auto line = positive(std::string_view(typed).substr(before + 1, last - before - 1))) {
      return LineSuffix{typed.substr(0, before), *line, tail};
    }
  }
  return LineSuffix{typed.substr(0, last), *tail, std::nullopt};
}

std::string resolveAgainstCwd(const std::string& typed) {
  if (typed.empty()) return typed;  // the extension refuses it with its own message
  const fs::path path(typed);
  if (path.is_absolute()) return typed;
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return typed;
  // Works on the text alone without following links: "../a" typed in /w/x gives /w/a.
  std::string resolved = (cwd / path).lexically_normal().string();
  // The normal form keeps a trailing slash, so "src/" would stay "/w/src/"; the size check spares
  // the root "/".
  if (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
  return resolved;
}

int run(const Open& c, Context& ctx) {
  std::string path = resolveAgainstCwd(c.path);
  std::optional<std::uint64_t> line = c.line;
  std::optional<std::uint64_t> column = c.column;
  // A file whose whole name exists is that file, even when it ends in ":5".
  if (!line && missing(path)) {
    // The split takes the typed text, so its shorter path has to be resolved again.
    if (auto split = splitLineSuffix(c.path)) {
      path = resolveAgainstCwd(split->path);
      line = split->line;
      column = split->column;
    }
  }
  json body = pathBody(path);
  if (line) body["line"] = *line;
  if (column) body["column"] = *column;
  json answer = postOrFail(ctx, kOpen, body);
  const std::string shown = stringMember(answer, "path").value_or(path);
  const json* untitled = answer.is_object() && answer.contains("untitled") ? &answer["untitled"] : nullptr;
  if (untitled && untitled->is_boolean() && untitled->get<bool>()) {
    out::printSuccess("Opened a new editor for " + cyan(shown) +
                      " in VS Code tab: it does not exist yet, saving creates it.");
    return 0;
  }
  std::string at;
  if (line) {
    at = " at line " + std::to_string(*line);
    if (column) at += ", column " + std::to_string(*column);
  }
  out::printSuccess("Opened " + cyan(shown) + at + " in VS Code tab.");
  return 0;
}

int run(const Reveal& c, Context& ctx) {
  const std::string path = resolveAgainstCwd(c.path);
  const bool absent = missing(path);
  postOrFail(ctx, kReveal, pathBody(path));
  out::printSuccess("Revealed " + cyan(path) + " in VS Code Explorer sidebar.");
  if (absent) out::printHint(path + " does not exist.");
  return 0;
}

int run(const Preview& c, Context& ctx) {
  const std::string path = resolveAgainstCwd(c.path);
  const bool absent = missing(path);
  postOrFail(ctx, kPreview, pathBody(path));
  out::printSuccess("Opened Markdown preview for " + cyan(path) + ".");
  if (absent) out::printHint(path + " does not exist.");
  return 0;
}

}  // namespace tovi::commands
