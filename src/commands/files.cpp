#include "commands/files.h"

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
  std::error_code ec;
  return !fs::exists(path, ec) && !ec;
}

}  // namespace

std::string resolveAgainstCwd(const std::string& typed) {
  if (typed.empty()) return typed;  // the extension refuses it with its own message
  const fs::path path(typed);
  if (path.is_absolute()) return typed;
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return typed;
  std::string resolved = (cwd / path).lexically_normal().string();
  if (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
  return resolved;
}

int run(const Open& c, Context& ctx) {
  const std::string path = resolveAgainstCwd(c.path);
  const bool isNew = missing(path);
  json answer = postOrFail(ctx, kOpen, pathBody(path));
  const std::string shown = stringMember(answer, "path").value_or(path);
  out::printSuccess("Opened " + cyan(shown) + " in VS Code tab.");
  if (isNew) out::printHint(path + " does not exist yet; the editor creates it when you save.");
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
