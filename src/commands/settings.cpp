/*
 * Reads and changes editor settings, the theme and the fonts through the bridge. The get commands
 * print JSON, while the set commands post a body and report from the answer. Both font setters
 * build their body with addText and addSize and send it through postFonts, so an empty body there
 * means that no flag was given. Both font getters ask the same route, and the size getter narrows
 * the answer to four values.
 */
#include "commands/settings.h"

#include <cmath>

#include "base/failure.h"
#include "base/output.h"
#include "commands/common.h"

namespace tovi::commands {

namespace route = bridge::route;
using out::cyan;
using out::yellow;

namespace {

// Sizes that are not finite (strtod reads "inf" and "nan") go out as null.
json sizeValue(double size) {
  return std::isfinite(size) ? json(size) : json(nullptr);
}

// Leaves the body untouched for an absent flag, which is what lets postFonts recognise a call
// without flags. An empty string still counts as given.
void addText(json& body, const char* member, const OptText& value) {
  if (value) body[member] = *value;
}

// A size of nan or inf still adds its member, as null, so the body is not empty and the request is
// sent.
void addSize(json& body, const char* member, const OptNumber& value) {
  if (value) body[member] = sizeValue(*value);
}

json postFonts(Context& ctx, const json& body, const char* noFlagsMessage) {
  // Thrown before the request, so a call without flags changes nothing.
  if (body.empty()) throw base::Failure(noFlagsMessage);
  return postOrFail(ctx, route::kFonts, body);
}

}  // namespace

int run(const ConfigGet& c, Context& ctx) {
  // The key goes into a URL, where a raw `&` or `#` would cut it short, hence the escaping.
  out::printJson(getOrFail(ctx, std::string(route::kConfig) + "?key=" + queryEscape(c.key)));
  return 0;
}

int run(const ConfigSet& c, Context& ctx) {
  json answer =
      postOrFail(ctx, route::kConfig, json{{"key", c.key}, {"value", jsonOrString(c.value)}});
  // Shows the value from the answer and not the text typed.
  out::printSuccess("Set " + cyan(c.key) + " = " + yellow(compact(member(answer, "value"))) +
                    " (Global, applied live — no reload).");
  return 0;
}

int run(const ThemeGet&, Context& ctx) {
  out::printJson(getOrFail(ctx, route::kTheme));
  return 0;
}

int run(const ThemeSet& c, Context& ctx) {
  json answer = postOrFail(ctx, route::kTheme, json{{"theme", c.theme}});
  const json* known = member(answer, "known");
  // Warns only on an explicit false; a missing or non-boolean `known` gives the ordinary message.
  // The theme has been posted by then, so this is a remark and the status stays 0.
  if (known && known->is_boolean() && !known->get<bool>()) {
    out::printSuccess("Theme set to " + cyan(c.theme) + " (applied live) — " + yellow("warning:") +
                      " not found among installed themes.");
  } else {
    out::printSuccess("Theme set to " + cyan(c.theme) + " (applied live, no reload).");
  }
  return 0;
}

int run(const FontGet&, Context& ctx) {
  out::printJson(getOrFail(ctx, route::kFonts));
  return 0;
}

int run(const FontSet& c, Context& ctx) {
  json body = json::object();
  addText(body, "editorFamily", c.editorFamily);
  addText(body, "proseFamily", c.proseFamily);
  addText(body, "proseCodeFamily", c.proseCodeFamily);
  addSize(body, "editorSize", c.editorSize);
  addSize(body, "terminalSize", c.terminalSize);
  addSize(body, "proseSize", c.proseSize);
  addSize(body, "proseCodeSize", c.proseCodeSize);
  json answer = postFonts(ctx, body, "no font flags given — see tovi-vscode font set --help");
  out::printSuccess("Fonts applied live (Global settings, no reload):");
  const json* applied = member(answer, "applied");
  out::printJson(applied ? *applied : json(nullptr));
  return 0;
}

int run(const FontSizeGet&, Context& ctx) {
  json answer = getOrFail(ctx, route::kFonts);
  const json* settings = member(answer, "settings");
  // Steps down settings, field and value, and gives null as soon as one is missing, so the output
  // has the same four keys whatever the answer holds.
  auto sizeOf = [&](const char* field) -> json {
    const json* entry = settings ? member(*settings, field) : nullptr;
    const json* value = entry ? member(*entry, "value") : nullptr;
    return value ? *value : json(nullptr);
  };
  out::printJson(json{{"editor", sizeOf("editorSize")},
                      {"terminal", sizeOf("terminalSize")},
                      {"prose", sizeOf("proseSize")},
                      {"proseCode", sizeOf("proseCodeSize")}});
  return 0;
}

int run(const FontSizeSet& c, Context& ctx) {
  json body = json::object();
  addSize(body, "editorSize", c.editor);
  addSize(body, "terminalSize", c.terminal);
  addSize(body, "proseSize", c.prose);
  addSize(body, "proseCodeSize", c.proseCode);
  json answer = postFonts(ctx, body, "no size flags given — see tovi-vscode font-size set --help");
  // Echo each size as the editor read it back, as `config set` does.
  const json* applied = member(answer, "applied");
  std::string echoed;
  // The order is fixed here and does not follow the command line. The first size found is led in
  // by ": " and later ones by ", ", so two sizes read ": KEY = 14, KEY = 12".
  for (const char* field : {"editorSize", "terminalSize", "proseSize", "proseCodeSize"}) {
    const json* entry = applied ? member(*applied, field) : nullptr;
    const auto key = entry ? stringMember(*entry, "key") : std::nullopt;
    // An entry that is missing or has no text key is left out; if none remain, the message ends
    // straight after "no reload)".
    if (!key) continue;
    echoed += (echoed.empty() ? ": " : ", ") + cyan(*key) + " = " + yellow(compact(member(*entry, "value")));
  }
  out::printSuccess("Font sizes applied live (Global settings, no reload)" + echoed + ".");
  return 0;
}

}  // namespace tovi::commands
