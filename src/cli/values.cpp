/*
 * Turns argument text into typed values in two layers. The free readers accept a string only when
 * the whole of it parses, and the Values accessors look an id up and pass its text to them. Each
 * lookup checks the id against the declared set first, so an argument left unset reads as empty or
 * nullopt while an undeclared id throws.
 */
#include "cli/values.h"

#include <charconv>
#include <cstdlib>

namespace tovi::cli {

std::optional<std::uint64_t> readUnsigned(std::string_view text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
  // from_chars takes no sign or leading space for an unsigned type, and stops at the first
  // non-digit: "12x" leaves ptr before end and is refused.
  if (text.empty() || ec != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

std::optional<double> readNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

PositionParts readPosition(const std::string& text) {
  const auto colon2 = text.rfind(':');
  // For "a:b.cpp:12:5" colon2 precedes 5, colon1 precedes 12, and the path keeps its own colon. A
  // colon2 of 0 is excluded because colon2 - 1 would wrap round.
  const auto colon1 =
      colon2 == std::string::npos || colon2 == 0 ? std::string::npos : text.rfind(':', colon2 - 1);
  if (colon1 == std::string::npos || colon1 == 0) {
    throw ConversionError("expected PATH:LINE:COL (1-based), got '" + text + "'");
  }
  const std::string line = text.substr(colon1 + 1, colon2 - colon1 - 1);
  const std::string column = text.substr(colon2 + 1);
  const auto l = readUnsigned(line);
  const auto c = readUnsigned(column);
  if (!l) throw ConversionError("line '" + line + "' in '" + text + "' is not a number");
  if (!c) throw ConversionError("column '" + column + "' in '" + text + "' is not a number");
  if (*l == 0 || *c == 0) throw ConversionError("'" + text + "': lines and columns start at 1");
  return {text.substr(0, colon1), *l, *c};
}

void Values::checkDeclared(const std::string& id) const {
  if (!declared_.count(id))
    throw UndeclaredArgument("argument id '" + id + "' is not declared by this command");
}

bool Values::flag(const std::string& id) const {
  checkDeclared(id);
  return flags_.count(id) > 0;
}

std::optional<std::string> Values::optText(const std::string& id) const {
  checkDeclared(id);
  auto it = text_.find(id);
  if (it == text_.end()) return std::nullopt;
  return it->second;
}

std::string Values::text(const std::string& id) const {
  auto v = optText(id);
  if (!v) throw ConversionError("missing value for " + id);
  return *v;
}

std::optional<std::uint64_t> Values::optUnsigned(const std::string& id) const {
  auto v = optText(id);
  if (!v) return std::nullopt;
  auto n = readUnsigned(*v);
  // Reached when the id was declared with another kind, or its default is not a number, since
  // defaults skip the parser's check.
  if (!n) throw ConversionError("bad unsigned value for " + id);
  return n;
}

std::uint64_t Values::unsignedValue(const std::string& id) const {
  auto n = optUnsigned(id);
  if (!n) throw ConversionError("missing value for " + id);
  return *n;
}

std::optional<double> Values::optNumber(const std::string& id) const {
  auto v = optText(id);
  if (!v) return std::nullopt;
  auto n = readNumber(*v);
  if (!n) throw ConversionError("bad number for " + id);
  return n;
}

std::vector<std::string> Values::list(const std::string& id) const {
  checkDeclared(id);
  auto it = lists_.find(id);
  return it == lists_.end() ? std::vector<std::string>{} : it->second;
}

}  // namespace tovi::cli
