// The socket transport against a scripted server: what is sent, and how
// each way an answer can go wrong comes back.
#include "bridge/transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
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

// Pairs a port with the secret a default-built FakeBridge asks for; a request without it would get
// a 401 instead of the scripted answer.
Endpoint at(std::uint16_t port) {
  return Endpoint{port, std::string(testing::kTestSecret)};
}

TEST(Transport, SendsTheRequestAndReturnsTheAnswer) {
  FakeBridge fake;
  fake.enqueue(FakeBridge::http(200, R"({"ok":true,"path":"/tmp/a b"})"));
  const std::string request = buildPostRequest("/open", json{{"path", "/tmp/a b"}}, at(fake.port()));
  BridgeReply r = exchangeWith(fake.port(), request, 5);
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(*r.value, (json{{"ok", true}, {"path", "/tmp/a b"}}));
  EXPECT_EQ(fake.lastRequest(), request);
}

// Each row scripts the pieces the server sends, with the pause before each one, and gives either
// the expected value or the expected failure text. An empty value means that the exchange must
// fail.
TEST(Transport, FailureTable) {
  struct Case {
    const char* name;
    FakeBridge::Script script;
    std::optional<json> value;
    std::string failure;
  };
  // This head is 49 bytes long, 17 for the status line and 32 for the content type, line ends
  // included. It lacks the blank line, so a row can stop there or go on with more headers; the
  // count appears in the cut-short message.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  const std::vector<Case> cases = {
      {"closed without answering",
       {{{Ms{0}, ""}}},
       std::nullopt,
       "No answer from the tovi-vscode extension on port <port>: it closed the connection "
       "without answering.\nHint: *"},
      {"closed before the blank line",
       {{{Ms{0}, head}}},
       std::nullopt,
       "The answer from the tovi-vscode extension on port <port> was cut short: the connection "
       "closed after 49 bytes.\nHint: *"},
      {"declared length never arrives",
       {{{Ms{0}, head + "Content-Length: 20\r\n\r\n{}"}}},
       std::nullopt,
       "The answer from the tovi-vscode extension on port <port> was cut short: *"},
      {"not UTF-8",
       {{{Ms{0}, FakeBridge::http(200, "{\"a\":\"\xc3\"}")}}},
       std::nullopt,
       "The answer from the tovi-vscode extension on port <port> is not valid UTF-8."},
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
    BridgeReply r = exchangeWith(fake.port(), buildGetRequest("/health", at(fake.port())), 5);
    if (c.value) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.failure;
      EXPECT_EQ(*r.value, *c.value) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      // The row is const and the port is known only once this row's server runs, so the
      // placeholder is filled in on a copy.
      std::string failure = c.failure;
      if (auto at = failure.find("<port>"); at != std::string::npos) {
        failure.replace(at, 6, std::to_string(fake.port()));
      }
      // "*" stands for wording checked elsewhere (the JSON reader's, a hint).
      auto star = failure.find('*');
      // With a star, the text before it must start the failure and the text after it must end it.
      // For "Invalid JSON: *\nBody: {thing}" the reader's own wording in between is free; with the
      // star at the very end only the start is checked.
      if (star == std::string::npos) {
        EXPECT_EQ(r.failure, failure) << c.name;
      } else {
        EXPECT_TRUE(r.failure.starts_with(failure.substr(0, star))) << r.failure;
        EXPECT_TRUE(r.failure.ends_with(failure.substr(star + 1))) << r.failure;
      }
    }
    // One request per exchange, also after a failure: the transport must not send it again, since
    // a repeated POST could act twice.
    EXPECT_EQ(fake.requests().size(), 1u) << c.name;
  }
}

TEST(Transport, NothingListening) {
  // The same port goes into the request and the expected text, because the failure names the port
  // that refused.
  const std::uint16_t port = deadPort();
  BridgeReply r = exchangeWith(port, buildGetRequest("/health", at(port)), 5);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failure, connectionFailure(port));
}

// A whole answer is used at once, without waiting for the close; a pause
// past the read limit before the answer is whole is a time-out naming it.
TEST(Transport, ReadLimit) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  struct Case {
    const char* name;
    FakeBridge::Script script;
    std::optional<json> value;
    std::string failure;  // after "... on port N"
  };
  // The 2500 ms pauses exceed both the 1 s read limit and the 2 s bound checked below. The byte
  // counts build on the 49 of the head: the stalled body adds 21 for its length header and blank
  // line and 4 of body, 74 in all; the body without a length adds 2 and 2, giving 53.
  const std::vector<Case> cases = {
      {"whole answer, then silence",
       {{{Ms{0}, FakeBridge::http(200, R"({"ok":true})")}, {Ms{2500}, "never"}}},
       json{{"ok", true}},
       ""},
      {"chunked answer, then silence",
       {{{Ms{0}, FakeBridge::chunked(200, R"({"ok":2})")}, {Ms{2500}, "never"}}},
       json{{"ok", 2}},
       ""},
      {"no answer in time", {{{Ms{2500}, FakeBridge::http(200, "{}")}}}, std::nullopt,
       " within 1 s."},
      {"headers without end", {{{Ms{0}, head}, {Ms{2500}, "\r\n{}"}}}, std::nullopt,
       " within 1 s (49 bytes arrived)."},
      {"body stalls", {{{Ms{0}, head + "Content-Length: 9\r\n\r\n{\"a\""}, {Ms{2500}, ":1}"}}},
       std::nullopt, " within 1 s (74 bytes arrived)."},
      {"body with no length, open", {{{Ms{0}, head + "\r\n{}"}, {Ms{2500}, ""}}}, std::nullopt,
       " within 1 s (53 bytes arrived)."},
  };
  for (const auto& c : cases) {
    FakeBridge fake;
    fake.enqueueScript(c.script);
    const auto started = std::chrono::steady_clock::now();
    BridgeReply r = exchangeWith(fake.port(), buildGetRequest("/a", at(fake.port())), 1);
    if (c.value) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.failure;
      EXPECT_EQ(*r.value, *c.value) << c.name;
      // The server stays silent for 2500 ms after the whole answer, so ending within 2 s shows
      // that the length or the last chunk ended the read, not the close.
      EXPECT_LT(std::chrono::steady_clock::now() - started, Ms{2000}) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.problem, Problem::TimedOut) << c.name;
      const std::string from = "the tovi-vscode extension on port " + std::to_string(fake.port());
      // The text is searched for rather than compared whole, so the words before the peer's name
      // are left open; the hint must follow on the next line.
      EXPECT_NE(r.failure.find(from + c.failure + "\nHint: "), std::string::npos) << r.failure;
    }
  }
}

// A peer that hangs up while a large request is being written: the system's
// error text with its number, and no SIGPIPE.
TEST(Transport, WriteErrorIsTheSystemText) {
  FakeBridge fake;
  FakeBridge::Script hangUp;
  hangUp.ignoreRequest = true;
  fake.enqueueScript(hangUp);
  // 64 MiB is far more than the socket buffers usually hold, so the write is still going on when
  // the peer hangs up. A small request could be buffered whole and the error would then show up
  // only while reading.
  const std::string big(64 << 20, 'x');
  BridgeReply r = exchangeWith(fake.port(), "POST /x HTTP/1.1\r\n\r\n" + big, 5);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.problem, Problem::WriteFailed);
  // On Linux 32 is a broken pipe and 104 a connection reset; which of them the writer sees depends
  // on timing, so both are accepted.
  EXPECT_TRUE(std::regex_match(r.failure, std::regex(R"([A-Z][a-z ]+ \(os error (32|104)\))")))
      << r.failure;
}

// A connection the liveness probe kept is used by the next socket to its
// port, unless it is for another port, the server closed it, or its number
// now names another file (a fork's child closed it): then a fresh one, and
// the other file is left alone.
TEST(Transport, KeptConnection) {
  // A plain listener is used instead of FakeBridge because the test itself must accept and close
  // the server's end at chosen moments. The port is left at 0 for the system to pick and is read
  // back with getsockname.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The backlog lets the kernel complete connections before accept is called, so one thread can
  // play both ends.
  ASSERT_EQ(::listen(listener, 16), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::uint16_t port = ntohs(addr.sin_port);
  // Makes a non-blocking connection, whose connect may return before the handshake is done; addr
  // already holds the real port by the time this is called.
  auto connected = [&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    return fd;
  };
  // The local port tells connections apart where descriptor numbers cannot, since a closed number
  // is handed out again.
  auto localPort = [](int fd) {
    sockaddr_in a{};
    socklen_t l = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    return ntohs(a.sin_port);
  };
  auto isOpen = [](int fd) { return ::fcntl(fd, F_GETFD) != -1; };

  enum class Then { Nothing, OtherPort, ServerCloses, NumberReused };
  for (const Then then : {Then::Nothing, Then::OtherPort, Then::ServerCloses, Then::NumberReused}) {
    const int probe = connected();
    const std::uint16_t probePort = localPort(probe);
    // For OtherPort the connection is filed under a port it does not lead to, so the socket opened
    // below must not pick it up.
    keepConnection(then == Then::OtherPort ? deadPort() : port, probe);
    const int accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    int other = -1;
    // The short sleep gives the close time to reach the probe's end before the next socket looks
    // at it.
    if (then == Then::ServerCloses) {
      ::close(accepted);
      ::usleep(20000);
    }
    if (then == Then::NumberReused) {
      ::close(probe);
      // open takes the lowest free number, normally the one just closed; the assertion makes sure
      // that the case really is set up.
      other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      ASSERT_EQ(other, probe);
    }
    {
      // The inner block ends the socket's life before the checks below, which look at what is left
      // open after it.
      LoopbackSocket sock(port);
      ASSERT_TRUE(sock.connected()) << sock.refusal();
      // Both number and local port are compared, because a fresh socket may well get the number
      // the probe had.
      EXPECT_EQ(sock.fd() == probe && localPort(sock.fd()) == probePort, then == Then::Nothing)
          << static_cast<int>(then);
      // The probe was non-blocking, and the socket that takes it over must have cleared that flag.
      if (then == Then::Nothing) {
        EXPECT_EQ(::fcntl(sock.fd(), F_GETFL) & O_NONBLOCK, 0);
      }
    }
    // The number now belongs to /dev/null, so neither taking nor dropping the kept connection may
    // close it.
    if (then == Then::NumberReused) {
      EXPECT_TRUE(isOpen(other));
      ::close(other);
    } else {
      EXPECT_FALSE(isOpen(probe)) << static_cast<int>(then);
    }
    // In the ServerCloses case this end is closed already, and closing it again could hit a number
    // in use elsewhere.
    if (then != Then::ServerCloses) ::close(accepted);
    // A fresh connection is still queued at the listener; left there, it would be accepted in the
    // next round in place of that round's probe.
    if (then != Then::Nothing) {
      const int fresh = ::accept(listener, nullptr, nullptr);
      if (fresh >= 0) ::close(fresh);
    }
  }
  ::close(listener);
}

}  // namespace
}  // namespace tovi::bridge
