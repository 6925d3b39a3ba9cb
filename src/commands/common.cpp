/*
 * Carries requests to the editor and reads what comes back, turning a failed reply or an
 * unexpected shape into base::Failure. The request helpers pass through valueOrFail, and the
 * readers build on member, which accepts any JSON value. Strict readers end in malformed, while
 * lenient ones fall back to an empty or false result. The remaining helpers shape text, and
 * parseWholeJson measures nesting before it lets the parser run.
 */
#include "commands/common.h"

#include <algorithm>

#include "base/failure.h"
#include "base/output.h"

namespace tovi::commands {

json valueOrFail(bridge::BridgeReply reply) {
  // This test must come first, since the lines below dereference the value.
  if (!reply.ok()) throw base::Failure(reply.failure);
  // Handlers copy members and write them back as text, both recursively;
  // an absurdly deep answer would overflow the stack there.
  out::checkPrintable(*reply.value);
  return std::move(*reply.value);
}

json getOrFail(Context& ctx, std::string_view path) {
  return valueOrFail(bridge::get(ctx.bridge, path));
}

json postOrFail(Context& ctx, std::string_view path, const json& body, int seconds) {
  return valueOrFail(bridge::post(ctx.bridge, path, body, seconds));
}

// The pointer leads into the caller's value, so it is good only while that value lives and is not
// changed.
const json* member(const json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

std::optional<std::string> stringMember(const json& value, std::string_view key) {
  const json* m = member(value, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

void malformed(std::string_view what) {
  throw base::Failure("The editor's answer is malformed: " + std::string(what) + ".");
}

// Returns a reference into the answer, so keep the answer in a variable and do not pass a
// temporary.
const json& arrayMember(const json& answer, std::string_view key) {
  const json* m = member(answer, key);
  if (!m || !m->is_array()) malformed("no \"" + std::string(key) + "\" list");
  return *m;
}

const json& objectMember(const json& answer, std::string_view key) {
  const json* m = member(answer, key);
  if (!m || !m->is_object()) malformed("no \"" + std::string(key) + "\" object");
  return *m;
}

std::string textOf(const json& item, std::string_view key) {
  auto v = stringMember(item, key);
  if (!v) malformed("\"" + std::string(key) + "\" is not a text");
  return *v;
}

// A member of the wrong type also reads as "", unlike in textOf, which throws.
std::string optTextOf(const json& item, std::string_view key) {
  return stringMember(item, key).value_or("");
}

// Only a JSON true counts; the number 1 or the text "true" gives false.
bool flagOf(const json& item, std::string_view key) {
  const json* m = member(item, key);
  return m && m->is_boolean() && m->get<bool>();
}

std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

std::string compact(const json* value) {
  if (!value) return "null";
  // An indent of -1 keeps the output on one line, and the replace handler substitutes invalid
  // UTF-8 where the default would throw.
  return value->dump(-1, ' ', false, json::error_handler_t::replace);
}

namespace {

// Deeper values would overflow the stack of the recursive JSON writer.
constexpr std::size_t kMaxJsonDepth = out::kMaxPrintDepth;

// How deeply arrays and objects nest in a JSON text (strings skipped).
std::size_t nestingDepth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and brackets after it stay uncounted.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // For [[1],[2]] the depth runs 1, 2, 1, 2, 1, 0 and the deepest is 2.
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The guard above keeps a stray closing bracket from wrapping the unsigned depth round to a
      // huge number.
      --depth;
    }
  }
  return deepest;
}

}  // namespace

std::optional<json> parseWholeJson(const std::string& text) {
  if (nestingDepth(text) > kMaxJsonDepth) return std::nullopt;
  // With exceptions turned off, bad syntax yields a discarded value, which the next line turns
  // into nothing.
  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

json jsonOrString(const std::string& text) {
  auto parsed = parseWholeJson(text);
  // So 12 becomes a number, while [1, fails to parse and is kept as a string.
  return parsed ? std::move(*parsed) : json(text);
}

std::string queryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because a negative char would index outside kHex after the shift.
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      // A space, 0x20, becomes %20; a multibyte character is escaped byte by byte.
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

}  // namespace tovi::commands
