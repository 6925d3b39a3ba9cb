// config, theme, font and font-size.
#include <cmath>
#include <string>
#include <type_traits>

#include "commands/common.h"
#include "commands/handlers.h"
#include "base/output.h"

namespace tovi::commands {

namespace fe = tovi::cli;
using out::cyan;
using out::yellow;

namespace {

// Sizes that are not finite (strtod reads "inf" and "nan") go out as null.
json sizeValue(double size) {
  return std::isfinite(size) ? json(size) : json(nullptr);
}

void addText(json& body, const char* member, const fe::OptText& value) {
  if (value) body[member] = *value;
}

void addSize(json& body, const char* member, const fe::OptNumber& value) {
  if (value) body[member] = sizeValue(*value);
}

json postFonts(const json& body, const char* noFlagsMessage) {
  if (body.empty()) out::failWith(noFlagsMessage);
  return postOrFail("/fonts", body);
}

}  // namespace

void runConfig(const fe::Config& c) {
  if (const auto* get = std::get_if<fe::ConfigGet>(&c.sub)) {
    out::printJson(getOrFail("/config?key=" + queryEscape(get->key)));
    return;
  }
  const auto& set = std::get<fe::ConfigSet>(c.sub);
  json answer = postOrFail("/config", json{{"key", set.key}, {"value", jsonOrString(set.value)}});
  out::printSuccess("Set " + cyan(set.key) + " = " + yellow(compact(member(answer, "value"))) +
                    " (Global, applied live — no reload).");
}

void runTheme(const fe::Theme& c) {
  if (std::holds_alternative<fe::ThemeGet>(c.sub)) {
    out::printJson(getOrFail("/theme"));
    return;
  }
  const auto& set = std::get<fe::ThemeSet>(c.sub);
  json answer = postOrFail("/theme", json{{"theme", set.theme}});
  const json* known = member(answer, "known");
  if (known && known->is_boolean() && !known->get<bool>()) {
    out::printSuccess("Theme set to " + cyan(set.theme) + " (applied live) — " +
                      yellow("warning:") + " not found among installed themes.");
  } else {
    out::printSuccess("Theme set to " + cyan(set.theme) + " (applied live, no reload).");
  }
}

void runFont(const fe::Font& c) {
  if (std::holds_alternative<fe::FontGet>(c.sub)) {
    out::printJson(getOrFail("/fonts"));
    return;
  }
  const auto& set = std::get<fe::FontSet>(c.sub);
  json body = json::object();
  addText(body, "editorFamily", set.editorFamily);
  addText(body, "proseFamily", set.proseFamily);
  addText(body, "proseCodeFamily", set.proseCodeFamily);
  addSize(body, "editorSize", set.editorSize);
  addSize(body, "terminalSize", set.terminalSize);
  addSize(body, "proseSize", set.proseSize);
  addSize(body, "proseCodeSize", set.proseCodeSize);
  json answer = postFonts(body, "no font flags given — see tovi-vscode font set --help");
  out::printSuccess("Fonts applied live (Global settings, no reload):");
  const json* applied = member(answer, "applied");
  out::printJson(applied ? *applied : json(nullptr));
}

void runFontSize(const fe::FontSize& c) {
  if (std::holds_alternative<fe::FontSizeGet>(c.sub)) {
    json answer = getOrFail("/fonts");
    const json* settings = member(answer, "settings");
    auto sizeOf = [&](const char* field) -> json {
      const json* entry = settings ? member(*settings, field) : nullptr;
      const json* value = entry ? member(*entry, "value") : nullptr;
      return value ? *value : json(nullptr);
    };
    out::printJson(json{{"editor", sizeOf("editorSize")},
                        {"terminal", sizeOf("terminalSize")},
                        {"prose", sizeOf("proseSize")},
                        {"proseCode", sizeOf("proseCodeSize")}});
    return;
  }
  const auto& set = std::get<fe::FontSizeSet>(c.sub);
  json body = json::object();
  addSize(body, "editorSize", set.editor);
  addSize(body, "terminalSize", set.terminal);
  addSize(body, "proseSize", set.prose);
  addSize(body, "proseCodeSize", set.proseCode);
  postFonts(body, "no size flags given — see tovi-vscode font-size set --help");
  out::printSuccess("Font sizes applied live (Global settings, no reload).");
}

}  // namespace tovi::commands
