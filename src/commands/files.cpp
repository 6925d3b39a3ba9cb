#include "commands/files.h"

#include "base/output.h"
#include "commands/common.h"

namespace tovi::commands {

using bridge::route::kOpen;
using bridge::route::kPreview;
using bridge::route::kReveal;
using out::cyan;

namespace {

json pathBody(const std::string& path) {
  return json{{"path", path}};
}

}  // namespace

int run(const Open& c, Context& ctx) {
  json answer = postOrFail(ctx, kOpen, pathBody(c.path));
  const std::string shown = stringMember(answer, "path").value_or(c.path);
  out::printSuccess("Opened " + cyan(shown) + " in VS Code tab.");
  return 0;
}

int run(const Reveal& c, Context& ctx) {
  postOrFail(ctx, kReveal, pathBody(c.path));
  out::printSuccess("Revealed " + cyan(c.path) + " in VS Code Explorer sidebar.");
  return 0;
}

int run(const Preview& c, Context& ctx) {
  postOrFail(ctx, kPreview, pathBody(c.path));
  out::printSuccess("Opened Markdown preview for " + cyan(c.path) + ".");
  return 0;
}

}  // namespace tovi::commands
