// Small pieces shared by the handlers: sending a request, reading answers
// defensively (an answer may be any JSON value) and shaping request texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/protocol.h"
#include "bridge/reply.h"
#include "commands/command.h"

namespace tovi::commands {

using nlohmann::json;

// The reply's value, or a base::Failure with the reply's message. A value
// too deeply nested to print is a failure too.
json valueOrFail(bridge::BridgeReply reply);

// Sends and returns the answer, or throws the failure.
json getOrFail(Context& ctx, std::string_view path);
json postOrFail(Context& ctx, std::string_view path, const json& body,
               int seconds = bridge::kOrdinaryTimeoutSec);

// The member `key` of an object answer, or nullptr.
const json* member(const json& value, std::string_view key);
std::optional<std::string> stringMember(const json& value, std::string_view key);

// Reading the members of an editor's answer, which is trusted for nothing:
// a member of the wrong type is a failure, "The editor's answer is malformed".
[[noreturn]] void malformed(std::string_view what);
const json& arrayMember(const json& answer, std::string_view key);
const json& objectMember(const json& answer, std::string_view key);
std::string textOf(const json& item, std::string_view key);     // required
std::string optTextOf(const json& item, std::string_view key);  // "" when absent
bool flagOf(const json& item, std::string_view key);            // false when absent

// Text from the editor or the person on one line of ours: its line breaks
// become spaces, so they cannot forge lines (an "OK:" or a "Hint:").
std::string oneLine(std::string text);

// One-line JSON; a missing value is "null".
std::string compact(const json* value);

// The whole text read as JSON when it parses (white space around allowed),
// else nothing. Text nested more than 512 levels deep counts as not JSON:
// it could not be written out again without exhausting the stack.
std::optional<json> parseWholeJson(const std::string& text);
// The parsed text, or the text itself as a JSON string.
json jsonOrString(const std::string& text);

// Percent-encodes everything but unreserved characters, so a query value
// reaches the extension exactly as typed and cannot break the request line.
std::string queryEscape(std::string_view text);

}  // namespace tovi::commands
