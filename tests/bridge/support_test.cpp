// The helpers other suites rely on: the scripted server and the runner.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "support/fake_bridge.h"
#include "support/run_program.h"

namespace tovi::testing {
namespace {

// Sends one request on a fresh connection and returns whatever comes back until the peer closes.
// The read loop ends on end of stream or an error, so a server that kept the connection open would
// block the test here.
std::string roundTrip(std::uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // MSG_NOSIGNAL turns a write to a closed peer into a failed expectation; without it SIGPIPE
  // would kill the whole test program.
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  std::string got;
  char buf[1024];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, n);
  ::close(fd);
  return got;
}

TEST(FakeBridge, RecordsRequestsAndPlaysAnswersInOrder) {
  FakeBridge fake{""};
  fake.enqueue(FakeBridge::http(200, R"({"ok":true})"));
  fake.enqueue(FakeBridge::http(404, "nope", ""));
  const std::string post = "POST /x HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody";
  EXPECT_EQ(roundTrip(fake.port(), post),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n"
            "Connection: close\r\n\r\n{\"ok\":true}");
  EXPECT_EQ(roundTrip(fake.port(), "GET / HTTP/1.1\r\n\r\n"),
            "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\nConnection: close\r\n\r\nnope");
  EXPECT_EQ(fake.requests(), (std::vector<std::string>{post, "GET / HTTP/1.1\r\n\r\n"}));
  // Nothing queued: a visible error rather than a hang.
  EXPECT_NE(roundTrip(fake.port(), "GET / HTTP/1.1\r\n\r\n").find("no answer queued"),
            std::string::npos);
}

// As the extension does: 401 unless the request shows the secret, any case
// of the header's name.
TEST(FakeBridge, AnswersOnlyRequestsWithItsSecret) {
  FakeBridge fake;
  const std::string secret(kTestSecret);
  struct Case {
    std::string head;
    std::string answerStart;
  };
  // The second row has a lower-case name, no space after the colon and a trailing space, so none
  // of these may matter. The last row drops one character of the secret.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nX-Tovi-Secret: " + secret + "\r\n\r\n", "HTTP/1.1 200 OK"},
      {"GET / HTTP/1.1\r\nx-tovi-secret:" + secret + " \r\n\r\n", "HTTP/1.1 200 OK"},
      {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 401 Unauthorized"},
      {"GET / HTTP/1.1\r\nX-Tovi-Secret: " + secret.substr(1) + "\r\n\r\n",
       "HTTP/1.1 401 Unauthorized"},
  };
  for (const auto& c : cases) {
    // The queued answers are all alike, so the check does not depend on whether a refused request
    // uses one up.
    fake.enqueue(FakeBridge::http(200, "{}"));
    EXPECT_TRUE(roundTrip(fake.port(), c.head).starts_with(c.answerStart)) << c.head;
  }
  // Two accepted and two refused: a request answered with 401 is recorded as well.
  EXPECT_EQ(fake.requests().size(), 4u);
}

TEST(FakeBridge, ChunkedFraming) {
  // Five bytes in chunks of at most 3 give sizes 3 and 2, then the zero-size chunk that ends the
  // body.
  EXPECT_EQ(FakeBridge::chunked(200, "abcde", 3, ""),
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
            "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
}

TEST(RunProgram, CapturesStreamsStatusAndCleanEnvironment) {
  RunOptions o;
  o.binary = "/bin/sh";
  o.env = {{"X", "1"}};
  o.stdinData = "in";
  auto r =
      runProgram({"-c", "cat; echo \" $X $HOME\"; echo e >&2; env | grep -vc SAN_OPTIONS= >&2; exit 7"},
                 o);
  EXPECT_EQ(r.status, 7);
  EXPECT_TRUE(r.out.starts_with("in 1 /"));
  // PATH, HOME, X and the shell's own PWD (and a sanitizer build's options).
  EXPECT_EQ(r.err, "e\n4\n");
}

TEST(RunProgram, SignalsTimeoutsAndEarlyClosedStdout) {
  RunOptions o;
  o.binary = "/bin/sh";
  // Death by a signal is reported the way a shell does it, 128 plus the number: 15 gives 143.
  EXPECT_EQ(runProgram({"-c", "kill -TERM $$"}, o).status, 128 + 15);
  o.timeout = std::chrono::milliseconds(300);
  EXPECT_EQ(runProgram({"-c", "sleep 20"}, o).status, 128 + 9);
  // The limit is raised so that the closed pipe, not the timer, ends the next runs; a time-out
  // would give 137 instead of 141.
  o.timeout = std::chrono::milliseconds(10000);
  o.stdoutReadLimit = 2;
  auto r = runProgram({"-c", "yes"}, o);
  EXPECT_EQ(r.out, "y\n");
  EXPECT_EQ(r.status, 128 + 13);  // SIGPIPE, as under `| head -c 2`
  o.stdoutReadLimit = 0;
  r = runProgram({"-c", "echo one line"}, o);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 128 + 13);
}

// Gone, or a zombie nobody reaped yet, within two seconds.
bool endsSoon(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name sits in parentheses and may itself hold spaces or parentheses, so the last
    // one is looked for. In "12 (sleep) Z 1" the state letter stands two characters after it.
    const auto paren = text.rfind(')');
    // No parenthesis means that nothing could be read, which is taken as the process being gone.
    if (paren == std::string::npos || text.compare(paren + 2, 1, "Z") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A run ends with everything it started, whether it exits or runs out of time.
TEST(RunProgram, WhatARunStartedEndsWithIt) {
  RunOptions o;
  o.binary = "/bin/sh";
  // The background sleep gives up both output streams, so it does not hold the captured pipes open
  // after the shell has exited.
  auto r = runProgram({"-c", "sleep 60 >/dev/null 2>&1 & echo $!"}, o);
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(endsSoon(std::stoi(r.out))) << "exited, its background sleep lives on";
  o.timeout = std::chrono::milliseconds(300);
  // Here wait keeps the shell running past the 300 ms, and the pid printed before the time-out
  // must still be in the captured output.
  r = runProgram({"-c", "sleep 60 & echo $!; wait"}, o);
  EXPECT_EQ(r.status, 128 + 9);
  EXPECT_TRUE(endsSoon(std::stoi(r.out))) << "timed out, its background sleep lives on";
}

}  // namespace
}  // namespace tovi::testing
