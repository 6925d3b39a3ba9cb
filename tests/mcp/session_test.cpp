/*
 * Feeds Session single lines of JSON in process and checks the Reaction to each: messages to send
 * back, a call to start, or the id of a call to cancel. No command runs here; the tests take the
 * server's part themselves, telling the session that a call has ended or building its answer. The
 * session keeps state between lines, so most tests start from one of two helpers, before or after
 * the initialize handshake. Requests whose _meta names a revision take a stateless path beside it;
 * readEra makes that choice and is tested both alone and through a session.
 */
#include "mcp/session.h"
#include "app/command_tree.h"

#include <gtest/gtest.h>

namespace tovi::mcp {
namespace {

using nlohmann::json;

// The tools come from the program's real command tree, so the tool names used in these tests must
// exist there.
Session fresh() { return Session(toolsFromTree(app::commandTree())); }

// Both reactions are dropped, so a broken handshake shows up in the tests that use this session,
// not here. A second initialize on the returned session is an error.
Session ready() {
  Session s = fresh();
  s.onLine(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
  s.onLine(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  return s;
}

// The expectation does not stop the test, so an empty reaction gives a null JSON value: front() on
// an empty vector would be undefined, while indexing a null yields more nulls that simply fail the
// caller's checks.
json only(const Reaction& r) {
  EXPECT_EQ(r.messages.size(), 1u);
  return r.messages.empty() ? json() : r.messages.front();
}

TEST(McpSession, NegotiatesTheProtocolRevision) {
  // A known revision is echoed. An unknown one is not an error: 1999-01-01 is answered with
  // 2025-11-25, the newest in this table, and the client decides whether to go on.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2025-11-25", "2025-11-25"}, {"2025-06-18", "2025-06-18"}, {"2025-03-26", "2025-03-26"},
      {"2024-11-05", "2024-11-05"}, {"1999-01-01", "2025-11-25"}};
  // Each pair needs its own session, because one session accepts initialize only once.
  for (const auto& [asked, given] : cases) {
    Session s = fresh();
    json r = only(s.onLine(json({{"jsonrpc", "2.0"}, {"id", "i"}, {"method", "initialize"},
                                 {"params", {{"protocolVersion", asked}}}})
                               .dump()));
    EXPECT_EQ(r["id"], "i");
    EXPECT_EQ(r["result"]["protocolVersion"], given) << asked;
    EXPECT_EQ(r["result"]["capabilities"],
              json({{"tools", {{"listChanged", false}}}, {"logging", json::object()}}));
  }
}

// [line, the error code, a piece of its message; the id echoed]
struct BadLine {
  std::string line;
  int code;
  std::string message;
  // Null stays for lines whose id cannot be used: text that does not parse, even if an id is
  // visible in it, a batch, a bare string, an id that is an object, or nesting too deep. Once a
  // valid id is read, the error must echo it.
  json id = nullptr;
};

TEST(McpSession, MalformedMessagesGetAnErrorAndTheSessionGoesOn) {
  // The rows go roughly in the order a line is taken apart: text, envelope, method, params. The
  // \xff byte is never valid UTF-8, so it counts as a parse error although the brackets match. The
  // last row is well-formed JSON, 100 arrays deep, so it is an invalid request and not a parse
  // error, and its message must speak of the nesting.
  const std::vector<BadLine> cases = {
      {"not json", kParseError, "parse error"},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"", kParseError, "parse error"},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"p\xff\"}", kParseError, "parse error"},
      {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", kInvalidRequest, "\"2.0\"", 1},
      {R"({"id":1,"method":"ping"})", kInvalidRequest, "\"2.0\"", 1},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", kInvalidRequest, "batches"},
      {R"("ping")", kInvalidRequest, "object"},
      {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", kInvalidRequest, "\"id\""},
      {R"({"jsonrpc":"2.0","id":2,"method":7})", kInvalidRequest, "\"method\"", 2},
      {R"({"jsonrpc":"2.0","id":3})", kInvalidRequest, "\"method\"", 3},
      {R"({"jsonrpc":"2.0","id":4,"method":"nope"})", kMethodNotFound, "nope", 4},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/list","params":[1]})", kInvalidParams,
       "\"params\"", 5},
      {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"nope"}})",
       kInvalidParams, "unknown tool: nope", 6},
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"open","arguments":{}}})",
       kInvalidParams, "'path'", 7},
      {R"({"jsonrpc":"2.0","id":8,"method":"logging/setLevel","params":{"level":"loud"}})",
       kInvalidParams, "'level'", 8},
      {R"({"jsonrpc":"2.0","id":9,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})",
       kInvalidRequest, "already initialized", 9},
      {std::string(100, '[') + std::string(100, ']'), kInvalidRequest, "nested"},
  };
  // One session serves all the rows, so anything a bad line leaves behind would show in the ping
  // after it or in a later row. It must be past the handshake, or the tools and logging rows would
  // be refused for another reason.
  Session s = ready();
  for (const auto& c : cases) {
    json r = only(s.onLine(c.line));
    EXPECT_EQ(r["jsonrpc"], "2.0");
    EXPECT_EQ(r["id"], c.id) << c.line;
    EXPECT_EQ(r["error"]["code"], c.code) << c.line;
    EXPECT_NE(r["error"]["message"].get<std::string>().find(c.message), std::string::npos)
        << c.line << " -> " << r;
    // The next good request is answered.
    EXPECT_EQ(only(s.onLine(R"({"jsonrpc":"2.0","id":"p","method":"ping"})")),
              json({{"jsonrpc", "2.0"}, {"id", "p"}, {"result", json::object()}}));
  }
  // tooLong is static because an overlong line is never parsed as far as this test goes: there is
  // no id to echo and no session state to consult.
  EXPECT_EQ(Session::tooLong()["error"]["code"], kInvalidRequest);
}

TEST(McpSession, NotificationsAndResponsesAreNeverAnswered) {
  Session s = ready();
  // Without an id even a bad method or params of 3 get no error, as the client could not match one
  // to a request. A response, an empty line and a blank line ending in a carriage return are
  // silent too. The cancellation names id 42, which no running call has, so it must not ask for a
  // cancel either.
  for (const char* line :
       {R"({"jsonrpc":"2.0","method":"nope"})", R"({"jsonrpc":"2.0","method":"x","params":3})",
        R"({"jsonrpc":"2.0","id":1,"result":{}})", "", "  \r",
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":42}})"}) {
    Reaction r = s.onLine(line);
    EXPECT_TRUE(r.messages.empty()) << line;
    EXPECT_FALSE(r.start || r.cancel) << line;
  }
}

TEST(McpSession, RequestsBeforeInitializeAreRefusedButPingIsAnswered) {
  Session s = fresh();
  json r = only(s.onLine(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"));
  EXPECT_EQ(r["error"]["code"], kInvalidRequest);
  EXPECT_NE(r["error"]["message"].get<std::string>().find("initialize"), std::string::npos);
  EXPECT_TRUE(only(s.onLine(R"({"jsonrpc":"2.0","id":2,"method":"ping"})")).contains("result"));
  // "error" would pass the level an initialized session starts with, so what holds it back here is
  // the missing initialize.
  EXPECT_FALSE(s.log(CallStart{}, "error", "x"));
}

TEST(McpSession, ACallStartsOnceAndCanBeCancelledWhileItRuns) {
  Session s = ready();
  Reaction r = s.onLine(
      R"({"jsonrpc":"2.0","id":"c","method":"tools/call","params":{"name":"exec","arguments":{"command":"sleep 9"},"_meta":{"progressToken":5}}})");
  ASSERT_TRUE(r.start);
  // A started call has no message yet; its answer is built later, from the CallStart, when the
  // command has ended.
  EXPECT_TRUE(r.messages.empty());
  // The "--" ends the options, so a command text that begins with a dash is still taken as the
  // command.
  EXPECT_EQ(r.start->commandLine, (std::vector<std::string>{"exec", "--", "sleep 9"}));
  EXPECT_EQ(r.start->progressToken, json(5));
  EXPECT_EQ(r.start->tool->name, "exec");

  // The same id again while it runs is refused.
  json again = only(s.onLine(
      R"({"jsonrpc":"2.0","id":"c","method":"tools/call","params":{"name":"health"}})"));
  // The clash is on the id alone: the second request names another tool and is still refused,
  // since two answers with one id could not be told apart.
  EXPECT_EQ(again["error"]["code"], kInvalidRequest);

  Reaction cancel =
      s.onLine(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"c"}})");
  // The session only reports which id to cancel; stopping the process is left to the caller, who
  // then reports the end with ended(). A cancellation that arrives after that finds nothing and is
  // ignored.
  EXPECT_EQ(cancel.cancel, json("c"));
  s.ended("c");
  EXPECT_FALSE(
      s.onLine(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"c"}})")
          .cancel);
}

TEST(McpSession, LogsRespectTheClientsLevel) {
  Session s = ready();
  const CallStart session;
  // Before any setLevel the threshold lies at info: debug is dropped and info passes.
  EXPECT_FALSE(s.log(session, "debug", "x"));
  ASSERT_TRUE(s.log(session, "info", "x"));
  EXPECT_EQ((*s.log(session, "warning", "w"))["params"],
            json({{"level", "warning"}, {"logger", "tovi-vscode"}, {"data", "w"}}));
  only(s.onLine(R"({"jsonrpc":"2.0","id":1,"method":"logging/setLevel","params":{"level":"error"}})"));
  EXPECT_FALSE(s.log(session, "warning", "w"));

  // A stateless call has its own request's level, and none without one,
  // whatever the session set.
  CallStart stateless;
  // With no level of its own the call gets no logs at all, not even "emergency". With "warning"
  // set, a warning passes although the session now asks for "error", and the milder "notice" does
  // not.
  stateless.stateless = true;
  EXPECT_FALSE(s.log(stateless, "emergency", "x"));
  stateless.logLevel = logLevelIndex("warning");
  EXPECT_TRUE(s.log(stateless, "warning", "x"));
  EXPECT_FALSE(s.log(stateless, "notice", "x"));
  // A stateless call needs no handshake, so its level works on a session that was never
  // initialized.
  EXPECT_TRUE(fresh().log(stateless, "error", "x"));
}

// _meta members of a stateless request, on top of a valid base.
json meta(json changes = json::object()) {
  json m{{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
         {"io.modelcontextprotocol/clientCapabilities", json::object()},
         {"io.modelcontextprotocol/clientInfo", {{"name", "t"}, {"version", "1"}}}};
  for (auto& [k, v] : changes.items()) {
    // Null means "remove this member", so a case can drop a required key from the valid base. It
    // also means that a member with a literal null value cannot be built this way.
    if (v.is_null()) {
      m.erase(k);
    } else {
      m[k] = v;
    }
  }
  return m;
}

TEST(McpEra, ARequestIsStatelessWhenItsMetaNamesARevision) {
  struct Case {
    std::string what;
    std::string method;
    json params;
    bool stateless;
    int refused = 0;  // the error code; 0: served
    // An index into the levels, counted from the mildest: debug 0, info 1, notice 2. That is why
    // the "notice" row expects 2.
    std::optional<std::size_t> logLevel = std::nullopt;
  };
  const json none = json::object();
  const std::vector<Case> cases = {
      {"a session's request", "tools/list", none, false},
      {"a session's call with a progress token", "tools/call",
       {{"name", "health"}, {"_meta", {{"progressToken", 1}}}}, false},
      {"other io.modelcontextprotocol/ keys do not count", "tools/call",
       {{"_meta", {{"io.modelcontextprotocol/related-task", {{"taskId", "t"}}}}}}, false},
      {"initialize, whatever it carries", "initialize", {{"_meta", meta()}}, false},
      {"discover", "server/discover", {{"_meta", meta()}}, true},
      {"a call", "tools/call", {{"name", "health"}, {"_meta", meta()}}, true},
      {"without client info", "tools/list",
       {{"_meta", meta({{"io.modelcontextprotocol/clientInfo", nullptr}})}}, true},
      {"a log level", "tools/list",
       {{"_meta", meta({{"io.modelcontextprotocol/logLevel", "notice"}})}}, true, 0, 2},
      {"discover without _meta", "server/discover", none, true, kInvalidParams},
      {"discover without the revision", "server/discover",
       {{"_meta", {{"progressToken", 1}}}}, true, kInvalidParams},
      {"_meta not an object", "tools/list", {{"_meta", 3}}, true, kInvalidParams},
      {"no version", "tools/list",
       {{"_meta", meta({{"io.modelcontextprotocol/protocolVersion", nullptr}})}}, true,
       kInvalidParams},
      {"a version that is no string", "tools/list",
       {{"_meta", meta({{"io.modelcontextprotocol/protocolVersion", 2026}})}}, true,
       kInvalidParams},
      {"no capabilities", "tools/call",
       {{"_meta", meta({{"io.modelcontextprotocol/clientCapabilities", nullptr}})}}, true,
       kInvalidParams},
      {"capabilities not an object", "tools/list",
       {{"_meta", meta({{"io.modelcontextprotocol/clientCapabilities", "all"}})}}, true,
       kInvalidParams},
      {"client info not an object", "tools/list",
       {{"_meta", meta({{"io.modelcontextprotocol/clientInfo", "t"}})}}, true, kInvalidParams},
      {"an unknown log level", "tools/list",
       {{"_meta", meta({{"io.modelcontextprotocol/logLevel", "loud"}})}}, true, kInvalidParams},
      {"an unknown revision", "server/discover",
       {{"_meta", meta({{"io.modelcontextprotocol/protocolVersion", "1900-01-01"}})}}, true,
       kUnsupportedProtocolVersion},
      {"a session's revision in _meta", "tools/list",
       {{"_meta", meta({{"io.modelcontextprotocol/protocolVersion", "2025-11-25"}})}}, true,
       kUnsupportedProtocolVersion},
      {"the version decides before the capabilities", "tools/list",
       {{"_meta",
         meta({{"io.modelcontextprotocol/protocolVersion", "2099-01-01"},
               {"io.modelcontextprotocol/clientCapabilities", nullptr}})}},
       true, kUnsupportedProtocolVersion},
  };
  for (const auto& c : cases) {
    const RequestEra era = readEra(c.method, c.params);
    EXPECT_EQ(era.refusal ? era.refusal->code : 0, c.refused) << c.what;
    // A request refused with kInvalidParams is not held to either era, so the stateless column of
    // those rows is not checked.
    if (c.refused != kInvalidParams) {
      EXPECT_EQ(era.stateless, c.stateless) << c.what;
    }
    if (!c.refused) {
      EXPECT_EQ(era.logLevel, c.logLevel) << c.what;
    }
    if (c.refused == kUnsupportedProtocolVersion) {
      EXPECT_EQ(era.refusal->data["supported"], json({"2026-07-28"})) << c.what;
      // params is const here, and the const operator[] requires the key to exist. Every row that
      // expects this code must therefore carry a version in its _meta.
      EXPECT_EQ(era.refusal->data["requested"],
                c.params["_meta"]["io.modelcontextprotocol/protocolVersion"])
          << c.what;
    }
  }
}

std::string request(const json& id, const std::string& method, json params) {
  return json({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}).dump();
}

TEST(McpSession, StatelessRequestsAreServedWithOrWithoutASession) {
  // Both passes expect the same answers: the handshake must neither be needed for a stateless
  // request nor change what it gets.
  for (bool initialized : {false, true}) {
    Session s = initialized ? ready() : fresh();
    json d = only(s.onLine(request(1, "server/discover", {{"_meta", meta()}})));
    EXPECT_EQ(d["id"], 1);
    EXPECT_EQ(d["result"]["resultType"], "complete");
    EXPECT_EQ(d["result"]["supportedVersions"], json({"2026-07-28"}));
    EXPECT_EQ(d["result"]["capabilities"],
              json({{"tools", {{"listChanged", false}}}, {"logging", json::object()}}));
    EXPECT_EQ(d["result"]["_meta"]["io.modelcontextprotocol/serverInfo"]["name"], "tovi-vscode");
    EXPECT_TRUE(d["result"]["instructions"].is_string());
    EXPECT_GE(d["result"]["ttlMs"].get<int>(), 0);
    EXPECT_EQ(d["result"]["cacheScope"], "public");

    json l = only(s.onLine(request(2, "tools/list", {{"_meta", meta()}})));
    EXPECT_EQ(l["result"]["resultType"], "complete");
    EXPECT_EQ(l["result"]["tools"].size(), s.tools().size());

    Reaction call = s.onLine(request(
        3, "tools/call",
        {{"name", "health"},
         {"_meta", meta({{"progressToken", "p"}, {"io.modelcontextprotocol/logLevel", "error"}})}}));
    // This call is never reported as ended, so the requests below are also answered while it is
    // still running.
    ASSERT_TRUE(call.start);
    EXPECT_TRUE(call.start->stateless);
    EXPECT_EQ(call.start->logLevel, logLevelIndex("error"));
    EXPECT_EQ(call.start->progressToken, json("p"));
    // answer is static and has only the CallStart to go by, so the stateless flag kept there is
    // what adds resultType and the server info to the bare result.
    json answer = Session::answer(*call.start, {{"isError", false}});
    EXPECT_EQ(answer["result"]["resultType"], "complete");
    EXPECT_TRUE(answer["result"]["_meta"].contains("io.modelcontextprotocol/serverInfo"));

    // Methods the stateless revision does not have.
    for (const char* gone : {"logging/setLevel", "resources/list"}) {
      // logging/setLevel works in a session, but a stateless request brings its level in _meta, so
      // there is nothing to set.
      EXPECT_EQ(only(s.onLine(request(4, gone, {{"_meta", meta()}})))["error"]["code"],
                kMethodNotFound);
    }
    json refused = only(s.onLine(request(
        5, "tools/list", {{"_meta", meta({{"io.modelcontextprotocol/protocolVersion", "1.0"}})}})));
    EXPECT_EQ(refused["id"], 5);
    EXPECT_EQ(refused["error"]["data"], json({{"supported", {"2026-07-28"}}, {"requested", "1.0"}}));
    // The error concerns the params even when the session is fresh. A plain tools/list at that
    // point is refused for the missing initialize instead, so discover is judged by its _meta
    // first.
    EXPECT_EQ(only(s.onLine(request(6, "server/discover", json::object())))["error"]["code"],
              kInvalidParams);
  }
}

TEST(McpSession, TheSessionsAnswersStayAsTheyWere) {
  Session s = ready();
  json l = only(s.onLine(request(1, "tools/list", json::object())));
  EXPECT_FALSE(l["result"].contains("resultType"));
  EXPECT_FALSE(l["result"].contains("_meta"));
  Reaction call = s.onLine(request(2, "tools/call", {{"name", "health"}}));
  ASSERT_TRUE(call.start);
  EXPECT_FALSE(call.start->stateless);
  // Compared whole: a session's answer carries the result just as it was given, with none of the
  // stateless members.
  EXPECT_EQ(Session::answer(*call.start, {{"isError", false}})["result"],
            json({{"isError", false}}));
}

}  // namespace
}  // namespace tovi::mcp
