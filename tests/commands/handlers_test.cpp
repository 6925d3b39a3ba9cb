// Handlers run in-process against a recording transport: the request each
// sends, what it prints and the status it returns, with no socket and no
// child process.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "base/failure.h"
#include "bridge/reply.h"
#include "commands/container.h"
#include "commands/exec.h"
#include "commands/files.h"
#include "commands/window.h"
#include "support/capture.h"
#include "support/styled_lines.h"

namespace tovi::commands {
namespace {

using bridge::BridgeReply;
using nlohmann::json;

class RecordingTransport final : public bridge::Transport {
 public:
  const bridge::Endpoint& endpoint() override { return endpoint_; }
  BridgeReply exchange(std::string_view request, int seconds) override {
    requests.emplace_back(request);
    limits.push_back(seconds);
    if (replies.empty()) return BridgeReply::fail("nothing queued");
    BridgeReply next = std::move(replies.front());
    replies.pop_front();
    return next;
  }

  bridge::Endpoint endpoint_{8821, std::string(64, '5')};
  std::deque<BridgeReply> replies;
  std::vector<std::string> requests;
  std::vector<int> limits;
};

class Handlers : public ::testing::Test {
 protected:
  // Runs the handler; a failure comes back as its message and status 1,
  // which is what the top of the program makes of it.
  template <class Options>
  ::tovi::testing::Captured runIt(const Options& options) {
    return ::tovi::testing::capture([&] {
      try {
        return run(options, ctx_);
      } catch (const base::Failure& failure) {
        failure_ = failure.what();
        return 1;
      }
    });
  }

  RecordingTransport transport_;
  Context ctx_{transport_};
  std::string failure_;
};

TEST_F(Handlers, OpenSendsOneRequestAndPrintsTheAnswersPath) {
  transport_.replies.push_back(BridgeReply::success(json{{"ok", true}, {"path", "/w/a b"}}));
  auto r = runIt(Open{"/"});
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(transport_.requests.size(), 1u);
  EXPECT_EQ(transport_.requests[0], bridge::buildPostRequest("/open", json{{"path", "/"}}, transport_.endpoint_));
  EXPECT_EQ(r.out, ::tovi::testing::okLine("Opened \x1b[36m/w/a b\x1b[0m in VS Code tab."));
  EXPECT_EQ(r.err, "");
}

TEST_F(Handlers, AFailedReplyIsThrownNotPrinted) {
  transport_.replies.push_back(BridgeReply::fail("Cannot connect\nHint: reload"));
  auto r = runIt(Open{"a"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(failure_, "Cannot connect\nHint: reload");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// The reload takes down the host that would answer: a hang-up or a refusal
// after the request arrived is success; not reaching it, silence, a window
// that refused our secret or a listener that is not ours is not.
TEST_F(Handlers, ReloadSucceedsOnceTheRequestArrived) {
  for (auto problem : {bridge::Problem::HungUp, bridge::Problem::Refused}) {
    transport_.replies.push_back(BridgeReply::fail("gone", problem));
    auto r = runIt(Reload{});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, ::tovi::testing::okLine("VS Code is reloading."));
  }
  EXPECT_EQ(transport_.requests.size(), 2u);
  for (auto problem : {bridge::Problem::Unreachable, bridge::Problem::TimedOut,
                       bridge::Problem::WriteFailed, bridge::Problem::Unauthorized,
                       bridge::Problem::Untrusted}) {
    transport_.replies.push_back(BridgeReply::fail("no", problem));
    auto r = runIt(Reload{});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(failure_, "no");
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(Handlers, MissingKeyFailsBeforeSending) {
  auto r = runIt(ApikeySet{std::string(""), false});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(failure_, "no key given — pass a value or use --stdin");
  EXPECT_TRUE(transport_.requests.empty());
}

// The buffered wait covers the command's time-out plus room for the answer;
// 0 means the extension's default, and the status comes from the answer.
TEST_F(Handlers, BufferedExecWaitsLongEnoughAndReturnsTheCommandsStatus) {
  struct Row {
    std::optional<std::uint64_t> timeout;
    int wait;
  };
  for (const Row& row : {Row{std::nullopt, 130}, Row{0, 130}, Row{5, 15},
                         Row{18446744073709551615ULL, 2147483647}}) {
    transport_.replies.push_back(BridgeReply::success(json{{"exitCode", 3}}));
    auto r = runIt(Exec{"false", std::nullopt, row.timeout, true});
    EXPECT_EQ(r.status, 3);
    ASSERT_FALSE(transport_.limits.empty());
    EXPECT_EQ(transport_.limits.back(), row.wait);
  }
}

}  // namespace
}  // namespace tovi::commands
