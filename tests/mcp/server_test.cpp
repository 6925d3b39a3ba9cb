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
#include <iterator>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sstream>
#include <optional>
#include <thread>

#include "app/command_tree.h"
#include "base/output.h"
#include "mcp/session.h"
#include "mcp/tools.h"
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

// The server as a process whose input this test writes as it goes.
class LiveServer {
 public:
  explicit LiveServer(const std::vector<std::string>& env) : env_(env) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      char* argv[] = {const_cast<char*>(TOVI_BINARY), const_cast<char*>("mcp"), nullptr};
      std::vector<char*> envp;
      for (const std::string& e : env_) envp.push_back(const_cast<char*>(e.c_str()));
      envp.push_back(nullptr);
      ::execve(TOVI_BINARY, argv, envp.data());
      ::_exit(127);
    }
    group_.emplace(pid_);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~LiveServer() {
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
  }
  pid_t pid() const { return pid_; }
  // The client stops reading: its end of the server's output closes.
  void closeOutput() {
    ::close(out_);
    out_ = -1;
  }
  // The wait status once the server ends within `limit`; nothing if it runs on.
  std::optional<int> waitFor(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto status = group_->poll()) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }
  void write(const std::string& bytes) {
    ASSERT_EQ(::write(in_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void closeInput() {
    ::close(in_);
    in_ = -1;
  }
  // The next message, or null after `limit`.
  json next(std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        json m = json::parse(buffer_.substr(0, nl));
        buffer_.erase(0, nl + 1);
        return m;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return nullptr;
      char buf[65536];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return nullptr;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }
  int wait() { return group_->wait(); }

 private:
  std::vector<std::string> env_;
  pid_t pid_ = -1;
  std::optional<testing::ChildGroup> group_;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

std::string callLine(int id, const std::string& tool, const json& arguments) {
  return json{{"jsonrpc", "2.0"},
              {"id", id},
              {"method", "tools/call"},
              {"params", {{"name", tool}, {"arguments", arguments}}}}
             .dump() +
         "\n";
}

// An editor that takes each request and never answers, and a server
// started and initialised against it.
struct SilentEditor {
  testing::FakeBridge bridge;
  testing::TempDir home;
  std::optional<LiveServer> server;
  SilentEditor() {
    testing::FakeBridge::Script silent;
    silent.steps.push_back({std::chrono::seconds(60), ""});
    bridge.enqueueScript(silent);
    testing::writeEntry(home.path(), {.port = bridge.port()});
    server.emplace(std::vector<std::string>{"HOME=" + home.path().string(),
                                            "TOVI_VSCODE_PORT=" + std::to_string(bridge.port())});
    server->write(kInit);
    EXPECT_EQ(server->next()["id"], 0);
  }
};

const Tool& toolNamed(const std::string& name) {
  static const std::vector<Tool> tools = toolsFromTree(app::commandTree());
  for (const Tool& t : tools) {
    if (t.name == name) return t;
  }
  throw std::runtime_error("no tool " + name);
}

// A read-only call is answered inside the server: what it answers must be
// what the same command line prints as a process of its own, whatever the
// outcome, and none of its bytes may reach the protocol's stream or the
// server's standard error.
TEST(McpServer, AReadAnsweredInProcessIsWhatItsCommandLinePrints) {
  using testing::FakeBridge;
  const std::string healthy =
      FakeBridge::http(200, R"({"ok":true,"version":"1.1.11","port":8825,"verbs":["open"]})");
  struct Row {
    std::string tool;
    json arguments;
    std::string answer;  // empty: no answer is asked for
  };
  const std::vector<Row> rows = {
      {"health", json::object(), healthy},
      {"health", json::object(),
       FakeBridge::http(200, R"({"ok":true,"version":"1.0.0","port":8821,"verbs":[]})")},
      {"health", json::object(), FakeBridge::http(500, R"({"error":"it broke \u001b[2J here"})")},
      {"health", json::object(), FakeBridge::http(200, "not json")},
      {"health", {{"window", "nowhere"}}, ""},
      {"config_get", {{"key", "editor.fontSize"}},
       FakeBridge::http(200, R"({"key":"editor.fontSize","value":14,"defaultValue":12})")},
      {"editors", json::object(),
       FakeBridge::http(200, R"({"editors":[{"path":"/w/a.txt","dirty":false,"active":true}]})")},
      {"windows", json::object(), ""},
      {"container", json::object(), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tool + " " + row.arguments.dump() + " " + row.answer.substr(0, 40));
    FakeBridge bridge;
    testing::TempDir home;
    testing::writeEntry(home.path(), {.port = bridge.port()});
    const std::map<std::string, std::string> env = {
        {"HOME", home.path().string()}, {"TOVI_VSCODE_PORT", std::to_string(bridge.port())}};
    if (!row.answer.empty()) bridge.enqueue(row.answer);
    auto served = runProgram({"mcp"}, env, kInit + callLine(3, row.tool, row.arguments));
    EXPECT_EQ(served.status, 0);
    EXPECT_EQ(served.err, "");
    auto got = messages(served.out);
    ASSERT_EQ(got.size(), 2u) << served.out;

    if (!row.answer.empty()) bridge.enqueue(row.answer);
    const Tool& tool = toolNamed(row.tool);
    auto alone = runProgram(commandLineFor(tool, row.arguments), env);
    EXPECT_EQ(got[1]["result"], toolResult(tool, {alone.status, alone.out, alone.err}))
        << alone.out << alone.err;
    // The same request, byte for byte.
    if (!row.answer.empty()) {
      const auto requests = bridge.requests();
      ASSERT_EQ(requests.size(), 2u);
      EXPECT_EQ(requests[0], requests[1]);
    }
  }
}

// While a read waits for the editor, a ping, a call that acts (a fork) and
// another read are answered; then the read is answered too.
TEST(McpServer, ASlowReadHoldsUpNoOtherMessage) {
  using testing::FakeBridge;
  FakeBridge slow;
  testing::TempDir home;
  testing::writeEntry(home.path(), {.port = slow.port()});
  slow.enqueueDelayed(
      FakeBridge::http(200, R"({"ok":true,"version":"1.1.11","port":1,"verbs":[]})"),
      std::chrono::milliseconds(1500));
  LiveServer server({"HOME=" + home.path().string(),
                     "TOVI_VSCODE_PORT=" + std::to_string(slow.port())});
  server.write(kInit);
  ASSERT_EQ(server.next()["id"], 0);
  server.write(callLine(1, "health", json::object()));
  ASSERT_TRUE(slow.waitForRequests(1));
  server.write(kPing);
  EXPECT_EQ(server.next()["id"], "ping");
  // Neither reaches an editor: no window of that name.
  server.write(callLine(2, "notify", {{"window", "nowhere"}, {"message", "hi"}}));
  json acted = server.next();
  EXPECT_EQ(acted["id"], 2);
  EXPECT_EQ(acted["result"]["isError"], true) << acted.dump();
  server.write(callLine(3, "windows", json::object()));
  json listed = server.next();
  EXPECT_EQ(listed["id"], 3);
  EXPECT_EQ(listed["result"]["isError"], false) << listed.dump();
  json read = server.next();
  EXPECT_EQ(read["id"], 1);
  EXPECT_NE(read["result"]["content"][0]["text"].get<std::string>().find("v1.1.11"),
            std::string::npos)
      << read.dump();
  server.closeInput();
  EXPECT_EQ(server.next(), nullptr);
  EXPECT_EQ(server.wait(), 0);
}

// A cancelled read gets no answer, and its connection is shut at once
// rather than left to the request's 5-s limit: the server, its input
// closed, ends well before that.
TEST(McpServer, ACancelledReadIsNotAnsweredAndItsConnectionEnds) {
  SilentEditor editor;
  auto& bridge = editor.bridge;
  auto& server = *editor.server;
  server.write(callLine(4, "health", json::object()));
  ASSERT_TRUE(bridge.waitForRequests(1));
  const auto cancelled = std::chrono::steady_clock::now();
  server.write(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":4}})"
               "\n" +
               kPing);
  EXPECT_EQ(server.next()["id"], "ping");
  server.closeInput();
  EXPECT_EQ(server.next(), nullptr);
  EXPECT_EQ(server.wait(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(4));
}

// A forked call's command line reaches its process on a descriptor, not in
// argv, which every user of the machine can read (/proc/PID/cmdline): an API
// key stays out of it, and a word is not held to argv's 128 KiB.
TEST(McpServer, AForkedCallsCommandLineIsNotInItsArgv) {
  using testing::FakeBridge;
  FakeBridge bridge;
  bridge.enqueueDelayed(FakeBridge::http(200, R"({"ok":true})"), std::chrono::milliseconds(1500));
  bridge.enqueue(FakeBridge::http(200, R"({"ok":true})"));
  testing::TempDir home;
  testing::writeEntry(home.path(), {.port = bridge.port()});
  LiveServer server({"HOME=" + home.path().string(),
                     "TOVI_VSCODE_PORT=" + std::to_string(bridge.port())});
  server.write(kInit);
  ASSERT_EQ(server.next()["id"], 0);
  const std::string key = "sk-ant-kept-out-of-argv";
  server.write(callLine(1, "apikey_set", {{"value", key}}));
  ASSERT_TRUE(bridge.waitForRequests(1));
  const auto calls = childrenOf(server.pid());
  ASSERT_EQ(calls.size(), 1u);
  std::ifstream cmdline("/proc/" + std::to_string(calls[0]) + "/cmdline");
  const std::string argv((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  EXPECT_EQ(argv.find(key), std::string::npos) << argv;
  EXPECT_NE(argv.find("tovi-vscode"), std::string::npos) << argv;
  json set = server.next();
  EXPECT_EQ(set["result"]["isError"], false) << set.dump();
  EXPECT_NE(bridge.requests()[0].find(key), std::string::npos);

  const std::string big(200000, 'x');
  server.write(callLine(2, "notify", {{"message", big}}));
  json notified = server.next();
  EXPECT_EQ(notified["result"]["isError"], false) << notified.dump().substr(0, 400);
  ASSERT_EQ(bridge.requests().size(), 2u);
  EXPECT_NE(bridge.requests()[1].find(big), std::string::npos);
  server.closeInput();
  EXPECT_EQ(server.next(), nullptr);
  EXPECT_EQ(server.wait(), 0);
}

// A client that stops reading (its end of the output closed, its input
// left open) ends the server and every call with it, in process or forked:
// nothing waits on for nobody, and nothing crashes on the way out.
TEST(McpServer, AClientThatStopsReadingEndsTheServerAndItsCalls) {
  for (const std::string tool : {"health", "exec"}) {
    SCOPED_TRACE(tool);
    SilentEditor editor;
    auto& bridge = editor.bridge;
    auto& server = *editor.server;
    server.write(callLine(1, tool, tool == "exec" ? json{{"command", "sleep 600"}} : json::object()));
    ASSERT_TRUE(bridge.waitForRequests(1));
    const auto calls = childrenOf(server.pid());
    server.closeOutput();
    const auto status = server.waitFor(std::chrono::seconds(5));
    ASSERT_TRUE(status.has_value()) << "the server ran on after its reader left";
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    if (WIFEXITED(*status)) {
      EXPECT_EQ(WEXITSTATUS(*status), out::kWriteFailedStatus);
    }
    for (pid_t call : calls) {
      EXPECT_NE(::kill(call, 0), 0) << "the call's process " << call << " outlived the server";
    }
  }
}

}  // namespace
}  // namespace tovi::mcp

