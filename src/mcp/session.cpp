/*
 * Decides how the server reacts to one line of client input, keeping a little state between lines.
 * onLine parses the line and checks its envelope, then hands a message without an id to
 * onNotification and a request to onRequest. There readEra separates stateless requests, served
 * without regard to the handshake, from those of the session that initialize opens. Both kinds of
 * tool call meet in callTool, which returns a CallStart and notes its id in running_. The caller
 * must report the end of that call through ended(), or the id stays taken and counts against
 * kMaxCalls.
 */
#include "mcp/session.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "base/utf8.h"
#include "base/version.h"

namespace tovi::mcp {
namespace {

using nlohmann::json;

// The position is the severity that log() compares, so the order matters: "info" is 1, which is
// also the default of logLevel_.
constexpr std::array<std::string_view, 8> kLogLevels = {
    "debug", "info", "notice", "warning", "error", "critical", "alert", "emergency"};

// The per-request members of a stateless request's _meta.
constexpr std::string_view kVersionKey = "io.modelcontextprotocol/protocolVersion";
constexpr std::string_view kCapabilitiesKey = "io.modelcontextprotocol/clientCapabilities";
constexpr std::string_view kClientInfoKey = "io.modelcontextprotocol/clientInfo";
constexpr std::string_view kLogLevelKey = "io.modelcontextprotocol/logLevel";
constexpr std::string_view kServerInfoKey = "io.modelcontextprotocol/serverInfo";
// How long a client may keep server/discover and tools/list: they change
// only with the program, and an upgrade should show within minutes.
constexpr int kListTtlMs = 300000;

// Not derived from json::exception, so onLine can answer deep nesting as an invalid request and
// bad syntax as a parse error.
struct TooDeep {};

// Parses one message, refusing deep nesting before it is built.
json parseMessage(std::string_view line) {
  // The parser calls this as it goes, with depth 0 for the outermost value and 1 for its members.
  // Throwing abandons the parse at once; returning true keeps the value.
  json::parser_callback_t limit = [](int depth, json::parse_event_t, json&) {
    if (static_cast<std::size_t>(depth) > kMaxMessageDepth) throw TooDeep{};
    return true;
  };
  return json::parse(line.begin(), line.end(), limit);
}

Reaction reply(json message) {
  Reaction r;
  r.messages.push_back(std::move(message));
  return r;
}

// Null, fractions and structured values are refused. callTool applies the same test to progress
// tokens.
bool validId(const json& id) {
  return id.is_string() || id.is_number_integer();
}

json serverInfo() {
  return {{"name", base::kProgramName},
          {"title", "VS Code (code-server) in this container"},
          {"version", base::kVersion}};
}

json capabilities() {
  return {{"tools", {{"listChanged", false}}}, {"logging", json::object()}};
}

constexpr std::string_view kInstructions =
    "Drives the VS Code editor a person is looking at: each tool is one tovi-vscode "
    "command. `window` picks the editor window when several are open (see the windows "
    "tool).";

json versionList(const auto& versions) {
  json list = json::array();
  for (std::string_view v : versions) list.push_back(v);
  return list;
}

// A stateless result: its type, and who answered, as each needs no session.
json stateless(json result) {
  // The result must be an object. Indexing "_meta" creates it when missing and keeps members
  // already there.
  result["resultType"] = "complete";
  result["_meta"][kServerInfoKey] = serverInfo();
  return result;
}

}  // namespace

// The match is exact and case-sensitive. An unknown name gives nullopt, which the request handlers
// turn into an error and log() into silence.
std::optional<std::size_t> logLevelIndex(std::string_view level) {
  for (std::size_t i = 0; i < kLogLevels.size(); ++i) {
    if (kLogLevels[i] == level) return i;
  }
  return std::nullopt;
}

// Uses no session state, so the same request gets the same era at any time. Expects params to be
// an object, as onLine ensures. A request whose _meta holds just a progressToken, for instance,
// stays with the session.
RequestEra readEra(std::string_view method, const json& params) {
  RequestEra era;
  // Returns a copy of era as filled so far, so stateless may be true beside a refusal: callers
  // must look at refusal first.
  auto refuse = [&era](int code, std::string message, json data = nullptr) {
    era.refusal = RequestEra::Refusal{code, std::move(message), std::move(data)};
    return era;
  };
  // `initialize` opens a session whatever it carries: legacy clients see no change.
  if (method == "initialize") return era;
  const bool discover = method == "server/discover";
  const auto meta = params.find("_meta");
  // Checked before the key lookups below, which need an object.
  if (meta != params.end() && !meta->is_object()) {
    return refuse(kInvalidParams, "\"_meta\" must be an object");
  }
  // Only the per-request members make a request stateless: a session's
  // request may carry other io.modelcontextprotocol/ keys.
  bool marked = false;
  if (meta != params.end()) {
    // One of these keys is enough. A _meta with the log level alone is therefore marked, and then
    // refused below for lacking a version.
    for (std::string_view key : {kVersionKey, kCapabilitiesKey, kClientInfoKey, kLogLevelKey}) {
      marked = marked || meta->contains(key);
    }
  }
  // server/discover has no counterpart in the initialize session, so without the markers it is
  // refused instead of falling through to it.
  if (!marked) {
    if (!discover) return era;
    return refuse(kInvalidParams, "server/discover needs \"_meta\" with \"" +
                                      std::string(kVersionKey) + "\" and \"" +
                                      std::string(kCapabilitiesKey) + "\"");
  }
  era.stateless = true;
  // meta is a valid iterator from here on, since marked can become true only when _meta was found.
  const auto version = meta->find(kVersionKey);
  if (version == meta->end() || !version->is_string()) {
    return refuse(kInvalidParams,
                  "\"_meta\" needs \"" + std::string(kVersionKey) + "\" as a string");
  }
  era.version = version->get<std::string>();
  // A session revision is not accepted here: "2025-11-25" in _meta is refused, with the supported
  // list as data and a message pointing to "initialize".
  const auto known = std::ranges::find(kStatelessVersions, std::string_view(era.version));
  if (known == std::end(kStatelessVersions)) {
    return refuse(kUnsupportedProtocolVersion,
                  "Unsupported protocol version \"" + era.version +
                      "\": requests carrying their own version may ask for " +
                      std::string(kStatelessVersions[0]) + "; " +
                      std::string(kProtocolVersions[0]) + " and older are reached by \"initialize\"",
                  {{"supported", versionList(kStatelessVersions)}, {"requested", era.version}});
  }
  // Required, but only its type is looked at; the contents do not affect how the request is
  // served.
  const auto caps = meta->find(kCapabilitiesKey);
  if (caps == meta->end() || !caps->is_object()) {
    return refuse(kInvalidParams,
                  "\"_meta\" needs \"" + std::string(kCapabilitiesKey) + "\" as an object");
  }
  if (auto info = meta->find(kClientInfoKey); info != meta->end() && !info->is_object()) {
    return refuse(kInvalidParams, "\"" + std::string(kClientInfoKey) + "\" must be an object");
  }
  // An absent level is fine and leaves logLevel empty, which makes log() send nothing for the
  // call. A level that is present but unknown, or not a string, is refused.
  if (auto level = meta->find(kLogLevelKey); level != meta->end()) {
    if (level->is_string()) era.logLevel = logLevelIndex(level->get<std::string>());
    if (!era.logLevel) {
      return refuse(kInvalidParams, "\"" + std::string(kLogLevelKey) +
                                        "\" must be one of debug, info, notice, warning, "
                                        "error, critical, alert, emergency");
    }
  }
  return era;
}

// Indent -1 puts the JSON on one line and newlines inside strings are escaped, so the final
// newline is the only raw one and can delimit messages. Without the replace handler, dump would
// throw on invalid UTF-8.
std::string frame(const json& message) {
  return message.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

json errorMessage(const json& id, int code, const std::string& message, json data) {
  // The message can quote input, as parse errors and unknown names do, so it is made valid UTF-8
  // first.
  json error{{"code", code}, {"message", base::toValidUtf8(message)}};
  if (!data.is_null()) error["data"] = std::move(data);
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(error)}};
}

json Session::answer(const json& id, json result) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

// Used for results that come after the call was accepted: the CallStart carries the era, so the
// caller need not keep the request.
json Session::answer(const CallStart& call, json result) {
  return answer(call.id, call.stateless ? stateless(std::move(result)) : std::move(result));
}

// The id is null because the line was not parsed.
json Session::tooLong() {
  return errorMessage(nullptr, kInvalidRequest,
                      "message longer than " + std::to_string(kMaxLineBytes) + " bytes");
}

// The list is built once and sent for tools/list in both eras. CallStart::tool points into tools_,
// so that vector must not change while calls are running.
Session::Session(std::vector<Tool> tools) : tools_(std::move(tools)) {
  toolList_ = json::array();
  for (const Tool& t : tools_) toolList_.push_back(t.definition);
}

// An unknown id is ignored. A cancel request does not free the id; this call does.
void Session::ended(const json& id) {
  auto it = std::find(running_.begin(), running_.end(), id);
  if (it != running_.end()) running_.erase(it);
}

std::optional<json> Session::log(const CallStart& call, std::string_view level,
                                 std::string_view text) const {
  const auto i = logLevelIndex(level);
  if (!i) return std::nullopt;
  // A stateless call has only its own request's level; without one, nothing.
  const std::optional<std::size_t> least =
      call.stateless ? call.logLevel : initialized_ ? std::optional(logLevel_) : std::nullopt;
  // With the default level 1, "debug" (0) is dropped and "warning" (3) is sent. A session call
  // before initialization has no threshold and also sends nothing.
  if (!least || *i < *least) return std::nullopt;
  return json{{"jsonrpc", "2.0"},
              {"method", "notifications/message"},
              {"params",
               {{"level", level}, {"logger", base::kProgramName}, {"data", base::toValidUtf8(text)}}}};
}

Reaction Session::onLine(std::string_view line) {
  // Blank lines between messages are no message.
  if (base::trim(line).empty()) return {};
  json msg;
  try {
    msg = parseMessage(line);
  } catch (const TooDeep&) {
    return reply(errorMessage(nullptr, kInvalidRequest,
                          "message nested more than " + std::to_string(kMaxMessageDepth) +
                              " levels deep"));
  } catch (const json::exception& e) {
    return reply(errorMessage(nullptr, kParseError, std::string("parse error: ") + e.what()));
  }
  if (!msg.is_object()) {
    return reply(errorMessage(nullptr, kInvalidRequest,
                          msg.is_array() ? "batches are not supported: send one message a line"
                                         : "a message must be a JSON object"));
  }
  const auto idIt = msg.find("id");
  const bool hasId = idIt != msg.end();
  // Holds null when the id is missing or unusable, so the errors below can be sent before the id
  // itself is judged.
  const json id = hasId && validId(*idIt) ? *idIt : json(nullptr);
  const auto version = msg.find("jsonrpc");
  // Comes before the notification rule, so a message with a wrong version is answered even without
  // an id, then with id null.
  if (version == msg.end() || *version != "2.0") {
    return reply(errorMessage(id, kInvalidRequest, "\"jsonrpc\" must be \"2.0\""));
  }
  const auto method = msg.find("method");
  if (method == msg.end()) {
    // A response: this server sends no requests, so there is nothing to match.
    if (msg.contains("result") || msg.contains("error")) return {};
    return reply(errorMessage(id, kInvalidRequest, "a request needs a \"method\""));
  }
  if (!method->is_string()) {
    // Without an id this is a notification, and notifications get no answer, not even an error.
    // The params check below does the same.
    if (!hasId) return {};
    return reply(errorMessage(id, kInvalidRequest, "\"method\" must be a string"));
  }
  // Missing params become an empty object, so the handlers can search them without a check of
  // their own.
  json params = json::object();
  if (auto p = msg.find("params"); p != msg.end()) {
    if (!p->is_object()) {
      if (!hasId) return {};
      return reply(errorMessage(id, kInvalidParams, "\"params\" must be an object"));
    }
    params = *p;
  }
  const std::string& name = method->get_ref<const std::string&>();
  if (!hasId) {
    Reaction r;
    onNotification(name, params, r);
    return r;
  }
  // An "id" that is present but null ends here as an error; it does not turn the request into a
  // notification.
  if (!validId(*idIt)) {
    return reply(errorMessage(nullptr, kInvalidRequest, "\"id\" must be a string or an integer"));
  }
  return onRequest(id, name, params);
}

void Session::onNotification(const std::string& method, const json& params, Reaction& r) {
  if (method == "notifications/cancelled") {
    auto id = params.find("requestId");
    // A cancel for a call that has ended or was never started is dropped. running_ is left alone
    // until ended() is called.
    if (id != params.end() && std::find(running_.begin(), running_.end(), *id) != running_.end())
      r.cancel = *id;
  }
  // notifications/initialized and the rest need nothing from here.
}

// The order of the tests sets what works before the handshake: refusals, stateless requests, ping
// and initialize come before the initialized_ check, the other session methods after it.
Reaction Session::onRequest(const json& id, const std::string& method, const json& params) {
  const RequestEra era = readEra(method, params);
  if (era.refusal) {
    return reply(errorMessage(id, era.refusal->code, era.refusal->message, era.refusal->data));
  }
  if (era.stateless) return onStateless(id, method, params, era);
  if (method == "ping") return reply(answer(id, json::object()));
  if (method == "initialize") {
    if (initialized_) return reply(errorMessage(id, kInvalidRequest, "already initialized"));
    auto v = params.find("protocolVersion");
    // initialize() reads this member unchecked, so it must be a string by then. A refusal here
    // leaves initialized_ false, and the client may try again.
    if (v == params.end() || !v->is_string()) {
      return reply(errorMessage(id, kInvalidParams, "initialize needs a \"protocolVersion\" string"));
    }
    return reply(answer(id, initialize(params)));
  }
  if (!initialized_) {
    return reply(errorMessage(id, kInvalidRequest,
                          "the server is not initialized: send \"initialize\" first"));
  }
  if (method == "tools/list") return reply(answer(id, {{"tools", toolList_}}));
  if (method == "tools/call") return callTool(id, params, nullptr);
  if (method == "logging/setLevel") {
    auto level = params.find("level");
    std::optional<std::size_t> i;
    if (level != params.end() && level->is_string()) i = logLevelIndex(level->get<std::string>());
    if (!i) {
      return reply(errorMessage(id, kInvalidParams,
                            "argument 'level' must be one of debug, info, notice, warning, error, "
                            "critical, alert, emergency"));
    }
    // log() reads this when it sends, so the new level also applies to session calls already
    // running. Stateless calls keep their own.
    logLevel_ = *i;
    return reply(answer(id, json::object()));
  }
  return reply(errorMessage(id, kMethodNotFound, "method not found: " + method));
}

Reaction Session::onStateless(const json& id, const std::string& method, const json& params,
                               const RequestEra& era) {
  // Returns early because the result does not exist yet; it gets its stateless members later, in
  // answer(). logging/setLevel is unknown here, as a stateless request names its level itself.
  if (method == "tools/call") return callTool(id, params, &era);
  json result;
  if (method == "server/discover") {
    result = {{"supportedVersions", versionList(kStatelessVersions)},
              {"capabilities", capabilities()},
              {"instructions", kInstructions},
              {"ttlMs", kListTtlMs},
              {"cacheScope", "public"}};
  } else if (method == "tools/list") {
    result = {{"tools", toolList_}, {"ttlMs", kListTtlMs}, {"cacheScope", "public"}};
  } else if (method == "ping") {
    result = json::object();
  } else {
    return reply(errorMessage(id, kMethodNotFound,
                              "method not found in revision " + era.version + ": " + method));
  }
  return reply(answer(id, stateless(std::move(result))));
}

// An unknown revision is answered with the first of kProtocolVersions, not an error: "2025-03-26"
// gets itself, "2020-01-01" gets "2025-11-25". The choice is not stored, as nothing later depends
// on it.
json Session::initialize(const json& params) {
  const std::string asked = params["protocolVersion"];
  std::string_view version = kProtocolVersions[0];
  for (std::string_view v : kProtocolVersions) {
    if (v == asked) version = v;
  }
  initialized_ = true;
  return {{"protocolVersion", version},
          {"capabilities", capabilities()},
          {"serverInfo", serverInfo()},
          {"instructions", kInstructions}};
}

// A null `stateless` means a call of the session. The id is recorded only after the checks have
// passed, so a refused call leaves nothing to clean up.
Reaction Session::callTool(const json& id, const json& params, const RequestEra* stateless) {
  // Cancelling and ended() find a call by its id alone, so two running calls must not share one,
  // whichever era they belong to.
  if (std::find(running_.begin(), running_.end(), id) != running_.end()) {
    return reply(errorMessage(id, kInvalidRequest, "a call with this id is still running"));
  }
  auto name = params.find("name");
  if (name == params.end() || !name->is_string()) {
    return reply(errorMessage(id, kInvalidParams, "tools/call needs a \"name\" string"));
  }
  const Tool* tool = nullptr;
  for (const Tool& t : tools_) {
    if (t.name == name->get_ref<const std::string&>()) tool = &t;
  }
  if (!tool) {
    return reply(errorMessage(id, kInvalidParams, "unknown tool: " + name->get<std::string>()));
  }
  CallStart start;
  start.id = id;
  start.tool = tool;
  if (stateless) {
    start.stateless = true;
    start.logLevel = stateless->logLevel;
  }
  try {
    auto args = params.find("arguments");
    // Missing arguments are passed as null, which commandLineFor takes as none given.
    start.commandLine = commandLineFor(*tool, args == params.end() ? json(nullptr) : *args);
  } catch (const BadArguments& e) {
    return reply(errorMessage(id, kInvalidParams, e.what()));
  }
  // With 32 calls running the 33rd is turned away. This is a tool result with isError, not a
  // protocol error, and answer() gives it the form of the call's era.
  if (running_.size() >= kMaxCalls) {
    json result{{"isError", true},
                {"content",
                 {{{"type", "text"},
                   {"text", std::to_string(kMaxCalls) +
                                " calls are running already; try again when one has ended"}}}}};
    return reply(answer(start, result));
  }
  // The token is optional, and one of the wrong type is ignored, not refused.
  if (auto meta = params.find("_meta"); meta != params.end() && meta->is_object()) {
    auto token = meta->find("progressToken");
    if (token != meta->end() && validId(*token)) start.progressToken = *token;
  }
  running_.push_back(id);
  Reaction r;
  r.start = std::move(start);
  return r;
}

}  // namespace tovi::mcp
