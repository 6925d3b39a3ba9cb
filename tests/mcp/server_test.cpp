// The built program as an MCP server: lines in through a pipe, lines out.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "support/run_program.h"

namespace tovi::mcp {
namespace {

using nlohmann::json;
using tovi::testing::runProgram;

const std::string kInit =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
    "\n"
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
    "\n";
const std::string kPing = R"({"jsonrpc":"2.0","id":"ping","method":"ping"})"
                          "\n";

std::vector<json> messages(const std::string& out) {
  std::vector<json> all;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) all.push_back(json::parse(line));
  return all;
}

// [what the client sends, the error code it gets back]
TEST(McpServer, EachBadLineGetsItsErrorAndTheNextRequestIsAnswered) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"not json", -32700},
      {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", -32600},
      {R"({"jsonrpc":"2.0","id":1,"method":"nope"})", -32601},
      {std::string(9u << 20, 'x'), -32600},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"\xc3\x28\"}", -32700},
  };
  std::string input = kInit;
  for (const auto& [line, code] : cases) input += line + "\n" + kPing;
  auto r = runProgram({"mcp"}, {}, input);
  EXPECT_EQ(r.status, 0) << r.err;
  auto got = messages(r.out);
  ASSERT_EQ(got.size(), 1 + 2 * cases.size()) << r.out.substr(0, 2000);
  EXPECT_EQ(got[0]["result"]["protocolVersion"], "2025-06-18");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(got[1 + 2 * i]["error"]["code"], cases[i].second) << i;
    EXPECT_EQ(got[2 + 2 * i]["id"], "ping") << i;
  }
}

TEST(McpServer, AFailedCommandIsAnErrorResultAndEndOfInputWaitsForIt) {
  const std::string call =
      R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"health","arguments":{}}})"
      "\n";
  // The input ends right after the call: its answer still comes.
  auto r = runProgram({"mcp"}, {{"TOVI_VSCODE_PORT", "1"}}, kInit + call);
  EXPECT_EQ(r.status, 0) << r.err;
  auto got = messages(r.out);
  ASSERT_EQ(got.size(), 2u) << r.out;
  EXPECT_EQ(got[1]["id"], 7);
  EXPECT_EQ(got[1]["result"]["isError"], true);
  const std::string text = got[1]["result"]["content"][0]["text"];
  EXPECT_NE(text.find("ERROR:"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
}

TEST(McpServer, HelpShowsHowToRegister) {
  auto r = runProgram({"mcp", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("claude mcp add tovi-vscode -- tovi-vscode mcp"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"mcpServers\""), std::string::npos);
}

}  // namespace
}  // namespace tovi::mcp
