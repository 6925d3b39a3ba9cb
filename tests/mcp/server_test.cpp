// The built program as an MCP server: lines in through a pipe, lines out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "mcp/session.h"
#include "support/child_group.h"
#include "support/fake_bridge.h"
#include "support/registry.h"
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
  // Every revision the server speaks.
  for (std::string_view v : kProtocolVersions) EXPECT_NE(r.out.find(v), std::string::npos) << v;
  for (std::string_view v : kStatelessVersions) EXPECT_NE(r.out.find(v), std::string::npos) << v;
}

// The processes whose parent is `parent`, from /proc.
std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> found;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    char state = 0;
    pid_t ppid = 0;
    if (rest >> state >> ppid && ppid == parent) found.push_back(std::stoi(name));
  }
  return found;
}

// SIGKILL cannot be caught, so the server cannot stop its calls itself: each
// call's process must still end with it, and with it the call's connection
// (the editor then stops the command it runs).
TEST(McpServer, ACallEndsWhenTheServerIsKilled) {
  testing::FakeBridge bridge;
  testing::FakeBridge::Script silent;
  silent.steps.push_back({std::chrono::seconds(60), ""});
  bridge.enqueueScript(silent);
  testing::TempDir home;
  testing::writeEntry(home.path(), {.port = bridge.port()});
  // The call's process, orphaned, comes to this test to be reaped.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  // The port named, so no probe for life takes the scripted connection.
  const std::string homeVar = "HOME=" + home.path().string();
  const std::string portVar = "TOVI_VSCODE_PORT=" + std::to_string(bridge.port());
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    char* argv[] = {const_cast<char*>(TOVI_BINARY), const_cast<char*>("mcp"), nullptr};
    char* envp[] = {const_cast<char*>(homeVar.c_str()), const_cast<char*>(portVar.c_str()), nullptr};
    ::execve(TOVI_BINARY, argv, envp);
    ::_exit(127);
  }
  // Ends the server and its calls however this test ends.
  testing::ChildGroup server(pid);
  ::close(in[0]);
  ::close(out[1]);
  const std::string call =
      R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"exec","arguments":{"command":"sleep 600"}}})"
      "\n";
  const std::string input = kInit + call;
  ASSERT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));

  ASSERT_TRUE(bridge.waitForRequests(1)) << "the call never reached the editor";
  const auto calls = childrenOf(pid);
  ASSERT_EQ(calls.size(), 1u);
  ::kill(pid, SIGKILL);
  server.wait();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    ended = ::waitpid(calls[0], nullptr, WNOHANG) == calls[0];
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(ended) << "the call's process " << calls[0] << " outlived the server";
  if (!ended) {
    ::kill(calls[0], SIGKILL);
    ::waitpid(calls[0], nullptr, 0);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  ::close(in[1]);
  ::close(out[0]);
}

}  // namespace
}  // namespace tovi::mcp
