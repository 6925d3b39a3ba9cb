// The socket transport against a scripted server: what is sent, and how
// each way an answer can go wrong comes back.
#include "bridge/transport.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "bridge/reply.h"
#include "support/fake_bridge.h"

namespace tovi::bridge {
namespace {

using nlohmann::json;
using testing::FakeBridge;
using Ms = std::chrono::milliseconds;

using testing::deadPort;

TEST(Transport, SendsTheRequestAndReturnsTheAnswer) {
  FakeBridge fake;
  fake.enqueue(FakeBridge::http(200, R"({"ok":true,"path":"/tmp/a b"})"));
  const std::string request = buildPostRequest("/open", json{{"path", "/tmp/a b"}}, fake.port());
  BridgeReply r = exchangeWith(fake.port(), request, 5);
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(*r.value, (json{{"ok", true}, {"path", "/tmp/a b"}}));
  EXPECT_EQ(fake.lastRequest(), request);
}

TEST(Transport, FailureTable) {
  struct Case {
    const char* name;
    FakeBridge::Script script;
    std::optional<json> value;
    std::string failure;
  };
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  const std::vector<Case> cases = {
      {"closed without answering", {{{Ms{0}, ""}}}, json{{"ok", true}, {"timeout", true}}, ""},
      {"closed before the blank line",
       {{{Ms{0}, head}}},
       json{{"ok", true}, {"partial", true}},
       ""},
      {"chunked body",
       {{{Ms{0}, FakeBridge::chunked(200, R"({"ok":true,"n":2})")}}},
       json{{"ok", true}, {"n", 2}},
       ""},
      {"answer in slow pieces",
       {{{Ms{0}, head}, {Ms{300}, "\r\n{\"ok\""}, {Ms{300}, ":1}"}}},
       json{{"ok", 1}},
       ""},
      {"204", {{{Ms{0}, "HTTP/1.1 204 No Content\r\n\r\n"}}}, json{{"ok", true}}, ""},
      {"404",
       {{{Ms{0}, FakeBridge::http(404, R"({"error":"not found","method":"POST","url":"/x"})")}}},
       std::nullopt,
       "VS Code error: not found"},
      {"500 with text",
       {{{Ms{0}, FakeBridge::http(500, "bad {thing} here", "text/plain")}}},
       std::nullopt,
       "Invalid JSON: *\nBody: {thing}"},
  };
  for (const auto& c : cases) {
    FakeBridge fake;
    fake.enqueueScript(c.script);
    BridgeReply r = exchangeWith(fake.port(), buildGetRequest("/health", fake.port()), 5);
    if (c.value) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.failure;
      EXPECT_EQ(*r.value, *c.value) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      // "*" stands for the JSON reader's own wording.
      auto star = c.failure.find('*');
      if (star == std::string::npos) {
        EXPECT_EQ(r.failure, c.failure) << c.name;
      } else {
        EXPECT_TRUE(r.failure.starts_with(c.failure.substr(0, star))) << r.failure;
        EXPECT_TRUE(r.failure.ends_with(c.failure.substr(star + 1))) << r.failure;
      }
    }
    EXPECT_EQ(fake.requests().size(), 1u) << c.name;
  }
}

TEST(Transport, NothingListening) {
  const std::uint16_t port = deadPort();
  BridgeReply r = exchangeWith(port, buildGetRequest("/health", port), 5);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failure, connectionFailure(port));
}

// A pause longer than the read limit ends reading; what came is used.
TEST(Transport, ReadLimitKeepsWhatArrived) {
  FakeBridge fake;
  fake.enqueueScript({{{Ms{0}, FakeBridge::http(200, R"({"ok":true})")}, {Ms{2500}, "never"}}});
  fake.enqueueDelayed(FakeBridge::http(200, R"({"ok":true})"), Ms{2500});
  BridgeReply first = exchangeWith(fake.port(), buildGetRequest("/a", fake.port()), 1);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first.value, (json{{"ok", true}}));
  BridgeReply second = exchangeWith(fake.port(), buildGetRequest("/b", fake.port()), 1);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second.value, (json{{"ok", true}, {"timeout", true}}));
}

// A peer that hangs up while a large request is being written: the system's
// error text with its number, and no SIGPIPE.
TEST(Transport, WriteErrorIsTheSystemText) {
  FakeBridge fake;
  FakeBridge::Script hangUp;
  hangUp.ignoreRequest = true;
  fake.enqueueScript(hangUp);
  const std::string big(64 << 20, 'x');
  BridgeReply r = exchangeWith(fake.port(), "POST /x HTTP/1.1\r\n\r\n" + big, 5);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(std::regex_match(r.failure, std::regex(R"([A-Z][a-z ]+ \(os error (32|104)\))")))
      << r.failure;
}

}  // namespace
}  // namespace tovi::bridge
