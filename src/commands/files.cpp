// open, reveal and preview.
#include <string>

#include "commands/common.h"
#include "commands/handlers.h"
#include "base/output.h"

namespace tovi::commands {

namespace fe = tovi::cli;
using out::cyan;

namespace {

json pathBody(const std::string& path) {
  return json{{"path", path}};
}

}  // namespace

void runOpen(const fe::Open& c) {
  json answer = postOrFail("/open", pathBody(c.path));
  const std::string shown = stringMember(answer, "path").value_or(c.path);
  out::printSuccess("Opened " + cyan(shown) + " in VS Code tab.");
}

void runReveal(const fe::Reveal& c) {
  postOrFail("/reveal", pathBody(c.path));
  out::printSuccess("Revealed " + cyan(c.path) + " in VS Code Explorer sidebar.");
}

void runPreview(const fe::Preview& c) {
  postOrFail("/preview-markdown", pathBody(c.path));
  out::printSuccess("Opened Markdown preview for " + cyan(c.path) + ".");
}

}  // namespace tovi::commands
