#include "mcp/tools.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <set>

#include "base/text.h"
#include "base/utf8.h"
#include "cli/argument_model.h"
#include "cli/values.h"

namespace tovi::mcp {
namespace {

using nlohmann::json;
using cli::ArgKind;
using cli::Argument;
using cli::CommandNode;
using cli::Effect;
using cli::ValueType;

// This flag is kept out of the input schema; commandLineFor adds it itself for tools with Json
// output.
constexpr std::string_view kJsonFlag = "json";
// The largest integer a JSON number holds exactly in every client (2^53 - 1).
constexpr std::uint64_t kMaxSafeInteger = (std::uint64_t{1} << 53) - 1;

// The words {"config", "get"} give "config_get". Dashes inside a word become underscores too, so
// the words cannot be recovered from the name; Tool::words keeps them.
std::string toolName(const std::vector<std::string>& words) {
  std::string name;
  for (const auto& w : words) {
    if (!name.empty()) name += '_';
    name += w;
  }
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

// A default as the schema shows it: typed like the argument.
json typedDefault(const Argument& a, cli::ValueType type) {
  const std::string& d = *a.defaultValue;
  if (type == ValueType::Unsigned) {
    if (auto n = cli::readUnsigned(d)) return *n;
  } else if (type == ValueType::Number) {
    if (auto n = cli::readNumber(d); n && std::isfinite(*n)) return *n;
  }
  return d;
}

json propertySchema(const Argument& a) {
  const cli::ArgumentModel model = cli::modelOf(a);
  json p = json::object();
  switch (model.type) {
    case ValueType::Text:
      p["type"] = "string";
      break;
    case ValueType::Position:
      p["type"] = "string";
      // PATH:LINE:COL, 1-based; the command line checks it the same way.
      p["pattern"] = "^.+:[1-9][0-9]*:[1-9][0-9]*$";
      break;
    case ValueType::None:
      p["type"] = "boolean";
      p["default"] = false;
      break;
    case ValueType::Unsigned:
      p["type"] = "integer";
      p["minimum"] = 0;
      p["maximum"] = kMaxSafeInteger;
      break;
    case ValueType::Number:
      p["type"] = "number";
      break;
  }
  if (!model.values.empty()) p["enum"] = model.values;
  if (a.defaultValue) p["default"] = typedDefault(a, model.type);
  if (a.many) {
    // Every word left on the command line: a list.
    json item = p;
    item.erase("default");
    p = {{"type", "array"}, {"items", item}};
    if (a.required) p["minItems"] = 1;
  }
  p["description"] = a.help.empty() ? a.valueName : a.help;
  return p;
}

// destructiveHint is left out for a leaf that only reads. For the others it is true when the
// effect is Changes or Runs, and false otherwise.
json annotationsFor(const CommandNode& leaf, const std::string& title) {
  json a{{"title", title}, {"openWorldHint", false}};
  a["readOnlyHint"] = leaf.effect == Effect::Reads;
  if (leaf.effect != Effect::Reads) {
    a["destructiveHint"] = leaf.effect == Effect::Changes || leaf.effect == Effect::Runs;
  }
  return a;
}

// Built on the first call and reused. Its members must agree with what the Streamed branch of
// toolResult writes, as they are all required.
const json& streamedSchema() {
  static const json schema = {
      {"type", "object"},
      {"properties",
       {{"ok", {{"type", "boolean"}, {"description", "The command succeeded (exit status 0)"}}},
        {"exitCode", {{"type", "integer"}, {"description", "The command's exit status"}}},
        {"stdout", {{"type", "string"}, {"description", "Standard output (its tail when cut)"}}},
        {"stderr", {{"type", "string"}, {"description", "Standard error (its tail when cut)"}}},
        {"cut", {{"type", "boolean"}, {"description", "Output was longer than kept"}}}}},
      {"required", {"ok", "exitCode", "stdout", "stderr", "cut"}},
  };
  return schema;
}

// Only ok and exitCode are required: `path` is not found in each output, and `message` is missing
// when the command printed JSON.
const json& textSchema() {
  static const json schema = {
      {"type", "object"},
      {"description",
       "What the command reported: its OK or ERROR line as `message` (a command that prints "
       "JSON gives that JSON's members instead)"},
      {"properties",
       {{"ok", {{"type", "boolean"}, {"description", "The command succeeded (exit status 0)"}}},
        {"exitCode", {{"type", "integer"}, {"description", "The command's exit status"}}},
        {"message", {{"type", "string"}, {"description", "The OK or ERROR line, without its tag"}}},
        {"path", {{"type", "string"}, {"description", "The path the command acted on"}}}}},
      {"required", {"ok", "exitCode"}},
  };
  return schema;
}

// The other members differ by command and are left undeclared. An answer of [1,2] with status 0
// becomes {"items":[1,2],"ok":true,"exitCode":0}.
const json& jsonSchema() {
  static const json schema = {
      {"type", "object"},
      {"description",
       "The command's --json answer; an array answer is wrapped as {\"items\": [...]}, "
       "any other non-object as {\"value\": ...}; `ok` says whether the command succeeded "
       "and `exitCode` is its exit status"},
      {"properties",
       {{"ok", {{"type", "boolean"}}}, {"exitCode", {{"type", "integer"}}}}},
      {"required", {"ok", "exitCode"}},
  };
  return schema;
}

void addTools(const CommandNode& node, std::vector<std::string>& words, const json& windowSchema,
              std::vector<Tool>& tools) {
  if (!node.hasSubcommands()) {
    if (node.effect == Effect::Local) return;
    Tool t;
    t.words = words;
    t.name = toolName(words);
    bool hasJson = false;
    for (const Argument& a : node.arguments) {
      if (a.id == kJsonFlag && a.kind == ArgKind::Flag) {
        hasJson = true;
      } else {
        t.arguments.push_back(a);
        if (a.positional() && a.id == "path") t.takesPath = true;
      }
    }
    t.output = node.streams ? ToolOutput::Streamed : hasJson ? ToolOutput::Json : ToolOutput::Text;
    t.inProcess = node.effect == Effect::Reads && t.output != ToolOutput::Streamed;

    json props = json::object();
    json required = json::array();
    for (const Argument& a : t.arguments) {
      props[a.id] = propertySchema(a);
      if (a.required) required.push_back(a.id);
    }
    props[std::string(cli::kWindowOption)] = windowSchema;
    json input{{"type", "object"}, {"properties", props}, {"additionalProperties", false}};
    if (!required.empty()) input["required"] = required;

    std::string description = node.about;
    if (t.output == ToolOutput::Streamed) {
      description +=
          ". Output arrives as progress notifications when the call has a progressToken; the "
          "result holds the exit code and the output's tail.";
    }
    std::string title = "tovi-vscode";
    for (const auto& w : words) title += " " + w;
    t.definition = {{"name", t.name},
                    {"title", title},
                    {"description", description},
                    {"inputSchema", input}};
    t.definition["annotations"] = annotationsFor(node, title);
    if (t.output == ToolOutput::Streamed) t.definition["outputSchema"] = streamedSchema();
    if (t.output == ToolOutput::Json) t.definition["outputSchema"] = jsonSchema();
    if (t.output == ToolOutput::Text) t.definition["outputSchema"] = textSchema();
    tools.push_back(std::move(t));
    return;
  }
  for (const CommandNode& sub : node.subcommands) {
    words.push_back(sub.name);
    addTools(sub, words, windowSchema, tools);
    words.pop_back();
  }
}

// Without a precision, to_chars writes the shortest text that reads back as the same double,
// whatever the locale: 0.1 stays "0.1". 64 bytes are more than that form needs.
std::string numberText(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

// The argument's value as the command line spells it, one of its fixed
// values when it has some; throws BadArguments.
std::string valueText(const Argument& a, const json& v, const std::string& tool) {
  const std::string where = "argument '" + a.id + "' of tool '" + tool + "'";
  const cli::ArgumentModel model = cli::modelOf(a);
  std::string text;
  switch (model.type) {
    case ValueType::Text:
      if (!v.is_string()) throw BadArguments(where + " must be a string");
      text = v.get<std::string>();
      break;
    case ValueType::Position:
      if (!v.is_string()) throw BadArguments(where + " must be a string PATH:LINE:COL");
      try {
        cli::readPosition(v.get<std::string>());
      } catch (const std::exception& e) {
        throw BadArguments(where + ": " + e.what());
      }
      text = v.get<std::string>();
      break;
    case ValueType::Unsigned:
      if ((v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) &&
          v.get<std::uint64_t>() <= kMaxSafeInteger) {
        text = std::to_string(v.get<std::uint64_t>());
        break;
      }
      if (v.is_number_float()) {
        const double d = v.get<double>();
        // 7.0 is an integer to JSON Schema.
        if (d >= 0 && d <= static_cast<double>(kMaxSafeInteger) && d == std::floor(d)) {
          text = std::to_string(static_cast<std::uint64_t>(d));
          break;
        }
      }
      throw BadArguments(where + " must be an integer from 0 to " +
                         std::to_string(kMaxSafeInteger));
    case ValueType::Number:
      if (v.is_number_unsigned()) {
        text = std::to_string(v.get<std::uint64_t>());
      } else if (v.is_number_integer()) {
        text = std::to_string(v.get<std::int64_t>());
      } else if (v.is_number_float()) {
        text = numberText(v.get<double>());
      } else {
        throw BadArguments(where + " must be a number");
      }
      break;
    case ValueType::None:
      throw BadArguments(where + " must be a boolean");
  }
  // A command line cannot carry one: it would end the word there.
  if (text.find('\0') != std::string::npos) throw BadArguments(where + " must not contain NUL");
  if (model.values.empty()) return text;
  for (const auto& c : model.values) {
    if (c == text) return text;
  }
  // A value outside the fixed ones is refused here, naming them.
  throw BadArguments(where + " must be one of " + base::join(model.values, ", "));
}

// The text after the first line tagged `tag` ("OK:"), without colours; empty when none.
std::string taggedLine(const std::string& bytes, std::string_view tag) {
  // Colours go first, since a sequence before the tag would keep the line from starting with it.
  const std::string text = plainText(bytes);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // A last line without a newline still counts.
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    if (line.starts_with(tag)) return std::string(base::trim(line.substr(tag.size())));
    at = end + 1;
  }
  return {};
}

// The first cyan span of the output: where the commands print the path they acted on.
std::optional<std::string> firstCyan(const std::string& bytes) {
  // Searches the raw bytes, because plainText would remove the very sequences that mark the span.
  constexpr std::string_view kCyan = "\x1b[36m";
  const auto start = bytes.find(kCyan);
  if (start == std::string::npos) return std::nullopt;
  // Without the closing reset the end of the path is unknown, so none is reported.
  const auto end = bytes.find("\x1b[0m", start);
  if (end == std::string::npos) return std::nullopt;
  return plainText(std::string_view(bytes).substr(start + kCyan.size(), end - start - kCyan.size()));
}

// Empty output adds nothing, not even the label. A newline is put in only when the text so far
// does not end with one.
void appendTail(std::string& text, std::string_view label, const std::string& bytes, bool cut) {
  if (bytes.empty()) return;
  if (!text.empty() && text.back() != '\n') text += '\n';
  if (cut) text += "[" + std::string(label) + " cut: only its end is kept]\n";
  text += plainText(bytes);
}

}  // namespace

// Of the root's arguments only the window option is offered, and its help replaces the general
// description.
std::vector<Tool> toolsFromTree(const CommandNode& root) {
  json windowSchema = {{"type", "string"}, {"description", "The editor window to reach"}};
  for (const Argument& a : root.arguments) {
    if (a.id == cli::kWindowOption) windowSchema["description"] = a.help;
  }
  std::vector<Tool> tools;
  std::vector<std::string> words;
  addTools(root, words, windowSchema, tools);
  return tools;
}

std::vector<std::string> commandLineFor(const Tool& tool, const json& arguments) {
  if (!arguments.is_null() && !arguments.is_object()) {
    throw BadArguments("the arguments of tool '" + tool.name + "' must be an object");
  }
  const json args = arguments.is_null() ? json::object() : arguments;
  for (const auto& [key, value] : args.items()) {
    bool known = key == cli::kWindowOption;
    for (const Argument& a : tool.arguments) known = known || a.id == key;
    if (!known) {
      throw BadArguments("unknown argument '" + base::toValidUtf8(key) + "' for tool '" +
                         tool.name + "'");
    }
  }

  std::vector<std::string> line = tool.words;
  if (auto w = args.find(cli::kWindowOption); w != args.end()) {
    if (!w->is_string() || w->get<std::string>().find('\0') != std::string::npos) {
      throw BadArguments("argument 'window' of tool '" + tool.name +
                         "' must be a string without NUL");
    }
    line.push_back("--" + std::string(cli::kWindowOption) + "=" + w->get<std::string>());
  }
  if (tool.output == ToolOutput::Json) line.push_back("--" + std::string(kJsonFlag));

  std::vector<std::string> positionals;
  const Argument* skipped = nullptr;
  // Positionals are matched in order: one cannot stand in for another. The
  // parser fills required ones first when words run short, so required ones
  // may follow a skipped optional one, as long as no optional one does.
  auto needsSkipped = [&](const Argument& a) {
    if (skipped && a.required && !a.many) return;
    if (skipped) {
      throw BadArguments("argument '" + a.id + "' of tool '" + tool.name + "' needs '" +
                         skipped->id + "' too");
    }
  };
  for (const Argument& a : tool.arguments) {
    auto v = args.find(a.id);
    if (v == args.end() || v->is_null()) {
      if (a.required) {
        throw BadArguments("missing required argument '" + a.id + "' for tool '" + tool.name +
                           "'");
      }
      if (a.positional()) skipped = &a;
      continue;
    }
    if (a.kind == ArgKind::Flag) {
      if (!v->is_boolean()) {
        throw BadArguments("argument '" + a.id + "' of tool '" + tool.name +
                           "' must be a boolean");
      }
      if (v->get<bool>()) line.push_back("--" + a.longName);
      continue;
    }
    if (a.many) {
      if (!v->is_array() || (a.required && v->empty())) {
        throw BadArguments("argument '" + a.id + "' of tool '" + tool.name +
                           "' must be a list of strings" + (a.required ? ", not empty" : ""));
      }
      if (!a.positional()) {
        // A repeatable option: once per item.
        for (const json& item : *v) {
          line.push_back("--" + a.longName + "=" + valueText(a, item, tool.name));
        }
        continue;
      }
      if (!v->empty()) needsSkipped(a);
      for (const json& item : *v) positionals.push_back(valueText(a, item, tool.name));
      continue;
    }
    std::string text = valueText(a, *v, tool.name);
    if (a.positional()) {
      needsSkipped(a);
      positionals.push_back(std::move(text));
    } else {
      line.push_back("--" + a.longName + "=" + text);
    }
  }
  // After "--" nothing is read as an option, whatever it starts with.
  line.emplace_back("--");
  line.insert(line.end(), positionals.begin(), positionals.end());
  return line;
}

// Only complete colour sequences are removed: "\x1b[1;31mred" becomes "red", while other escapes,
// or one cut off before its m, stay as they are.
std::string plainText(std::string_view bytes) {
  const std::string text = base::toValidUtf8(bytes);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Colour sequences (ESC [ digits ; m) carry nothing for a reader here.
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';')) ++j;
      if (j < text.size() && text[j] == 'm') {
        // Moves to the final m; the loop's own step then passes it.
        i = j;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// The exit status decides success, whatever the command printed. The result holds the outcome
// twice, as structuredContent and as text.
json toolResult(const Tool& tool, const Finished& f) {
  const bool ok = f.status == 0;
  json result{{"isError", !ok}};
  std::string text;
  json structured;  // null: none
  if (tool.output == ToolOutput::Streamed) {
    structured = {{"ok", ok},
                  {"exitCode", f.status},
                  {"stdout", plainText(f.out)},
                  {"stderr", plainText(f.err)},
                  {"cut", f.outCut || f.errCut}};
    // The same JSON as text, for clients that read no structured content.
    text = structured.dump(-1, ' ', false, json::error_handler_t::replace);
  } else {
    // A command that prints JSON (with --json, or always, as config get does).
    json answer = f.outCut || f.out.empty() ? json(json::value_t::discarded)
                                            : json::parse(f.out, nullptr, false);
    // Cut or empty output is not parsed, as a tail is not the whole document. Bad JSON gives a
    // discarded value here, not an exception.
    const bool printedJson = !answer.is_discarded();
    if (printedJson) {
      if (!answer.is_object()) answer = json{{answer.is_array() ? "items" : "value", answer}};
      structured = std::move(answer);
    } else if (f.outCut && tool.output == ToolOutput::Json) {
      // The command may have exited with 0, but its answer is lost, so the call counts as failed:
      // isError is true and ok becomes false below, while exitCode stays 0.
      result["isError"] = true;
      text = "The command's answer was too large to return.";
      structured = {{"message", text}};
    } else if (ok && tool.output == ToolOutput::Json) {
      // An option may choose plain lines over JSON (windows --ids): still a value.
      text = plainText(f.out);
      structured = {{"value", text}};
    } else {
      // Reached by Text tools, and by Json tools that failed without printing JSON. Success is
      // read from standard output, failure from standard error; without a tagged line the message
      // is empty.
      const std::string message = ok ? taggedLine(f.out, "OK:") : taggedLine(f.err, "ERROR:");
      structured = {{"message", message}};
      if (ok && tool.takesPath) {
        if (auto path = firstCyan(f.out)) structured["path"] = *path;
      }
    }
    // The answer's own `ok` (diagnostics --fail-on answers ok and exits 3) yields to the status.
    structured["ok"] = ok && !result["isError"].get<bool>();
    // An exitCode the command printed itself is kept, unlike its ok, which is overwritten.
    if (!structured.contains("exitCode")) structured["exitCode"] = f.status;
    if (tool.output == ToolOutput::Json) {
      // The text holds the same JSON as the structured result.
      if (printedJson) text = structured.dump(-1, ' ', false, json::error_handler_t::replace);
      appendTail(text, "standard error", f.err, f.errCut);
    } else {
      appendTail(text, "standard output", f.out, f.outCut);
      appendTail(text, "standard error", f.err, f.errCut);
    }
  }
  if (!structured.is_null()) result["structuredContent"] = std::move(structured);
  // Keeps the text from being empty when the command printed nothing: status 0 gives "OK", status
  // 2 gives "failed with status 2".
  if (text.empty()) text = ok ? "OK" : "failed with status " + std::to_string(f.status);
  result["content"] = json::array({{{"type", "text"}, {"text", text}}});
  return result;
}

}  // namespace tovi::mcp
