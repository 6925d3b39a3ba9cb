#include "mcp/session.h"
#include "app/command_tree.h"

#include <gtest/gtest.h>

namespace tovi::mcp {
namespace {

using nlohmann::json;

Session fresh() { return Session(toolsFromTree(app::commandTree())); }

Session ready() {
  Session s = fresh();
  s.onLine(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
  s.onLine(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  return s;
}

json only(const Reaction& r) {
  EXPECT_EQ(r.messages.size(), 1u);
  return r.messages.empty() ? json() : r.messages.front();
}

TEST(McpSession, NegotiatesTheProtocolRevision) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2025-11-25", "2025-11-25"}, {"2025-06-18", "2025-06-18"}, {"2025-03-26", "2025-03-26"},
      {"2024-11-05", "2024-11-05"}, {"1999-01-01", "2025-11-25"}};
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
  json id = nullptr;
};

TEST(McpSession, MalformedMessagesGetAnErrorAndTheSessionGoesOn) {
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
  EXPECT_EQ(Session::tooLong()["error"]["code"], kInvalidRequest);
}

TEST(McpSession, NotificationsAndResponsesAreNeverAnswered) {
  Session s = ready();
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
  EXPECT_FALSE(s.log("error", "x"));
}

TEST(McpSession, ACallStartsOnceAndCanBeCancelledWhileItRuns) {
  Session s = ready();
  Reaction r = s.onLine(
      R"({"jsonrpc":"2.0","id":"c","method":"tools/call","params":{"name":"exec","arguments":{"command":"sleep 9"},"_meta":{"progressToken":5}}})");
  ASSERT_TRUE(r.start);
  EXPECT_TRUE(r.messages.empty());
  EXPECT_EQ(r.start->commandLine, (std::vector<std::string>{"exec", "--", "sleep 9"}));
  EXPECT_EQ(r.start->progressToken, json(5));
  EXPECT_EQ(r.start->tool->name, "exec");

  // The same id again while it runs is refused.
  json again = only(s.onLine(
      R"({"jsonrpc":"2.0","id":"c","method":"tools/call","params":{"name":"health"}})"));
  EXPECT_EQ(again["error"]["code"], kInvalidRequest);

  Reaction cancel =
      s.onLine(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"c"}})");
  EXPECT_EQ(cancel.cancel, json("c"));
  s.ended("c");
  EXPECT_FALSE(
      s.onLine(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"c"}})")
          .cancel);
}

TEST(McpSession, LogsRespectTheClientsLevel) {
  Session s = ready();
  EXPECT_FALSE(s.log("debug", "x"));
  ASSERT_TRUE(s.log("info", "x"));
  EXPECT_EQ((*s.log("warning", "w"))["params"],
            json({{"level", "warning"}, {"logger", "tovi-vscode"}, {"data", "w"}}));
  only(s.onLine(R"({"jsonrpc":"2.0","id":1,"method":"logging/setLevel","params":{"level":"error"}})"));
  EXPECT_FALSE(s.log("warning", "w"));
}

}  // namespace
}  // namespace tovi::mcp
