// The owner check before any byte is written: the kernel's socket table read
// by a table of lines, and the built program against a listener of another
// user, which must receive nothing.
#include "bridge/socket_owner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cstdio>

#include <gtest/gtest.h>

#include "support/fake_bridge.h"
#include "support/registry.h"
#include "support/run_program.h"
#include "support/styled_lines.h"

namespace tovi::bridge {
namespace {

using Address = std::array<std::uint8_t, 16>;

Address v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d};
}
const Address kLoop = v4(127, 0, 0, 1);
const Address kAny4 = v4(0, 0, 0, 0);
const Address kAny6 = {};
const Address kLoop6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

SocketRow row(Address local, std::uint16_t localPort, Address remote, std::uint16_t remotePort,
              unsigned state, std::uint32_t uid, std::uint64_t inode) {
  return SocketRow{local, localPort, remote, remotePort, state, uid, inode};
}

// Lines as the kernel prints them on a little-endian machine: each 32-bit
// word of an address as a number (so 127.0.0.1 reads 0100007F), ports and
// states in hex, uid and inode in decimal.
TEST(SocketTable, ParsesTheKernelsLines) {
  if constexpr (std::endian::native != std::endian::little) {
    GTEST_SKIP() << "the lines below are a little-endian machine's";
  }
  const std::string tail = " 1 0000000000000000 100 0 0 10 0";
  struct Case {
    const char* name;
    std::string line;
    std::optional<SocketRow> row;
  };
  const Case cases[] = {
      {"heading", "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
                  "timeout inode", std::nullopt},
      {"listening on 127.0.0.1:8080",
       "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
       "12345" + tail,
       row(kLoop, 8080, kAny4, 0, 0x0A, 1000, 12345)},
      {"listening on every address", "   1: 00000000:1F90 00000000:0000 0A 00000000:00000000 "
       "00:00000000 00000000     0        0 77" + tail,
       row(kAny4, 8080, kAny4, 0, 0x0A, 0, 77)},
      {"byte order: 10.1.2.3:443", "   2: 0302010A:01BB 0100007F:FFFF 01 00000000:00000000 "
       "00:00000000 00000000 65534        0 9" + tail,
       row(v4(10, 1, 2, 3), 443, kLoop, 65535, 0x01, 65534, 9)},
      {"not yet accepted: inode 0", "   3: 0100007F:1F90 0100007F:D431 01 00000000:00000000 "
       "00:00000000 00000000     0        0 0 1 0000000000000000 20 4 30 10 -1",
       row(kLoop, 8080, kLoop, 0xD431, 0x01, 0, 0)},
      {"lower-case hex", "   4: 0100007f:1f90 00000000:0000 0a 00000000:00000000 00:00000000 "
       "00000000  1000        0 5" + tail,
       row(kLoop, 8080, kAny4, 0, 0x0A, 1000, 5)},
      {"largest uid and inode", "   5: 0100007F:1F90 00000000:0000 0A 00000000:00000000 "
       "00:00000000 00000000 4294967295        0 18446744073709551615" + tail,
       row(kLoop, 8080, kAny4, 0, 0x0A, 4294967295u, 18446744073709551615ull)},
      {"IPv6 wildcard", "   0: 00000000000000000000000000000000:1F90 "
       "00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        "
       "0 23456" + tail,
       row(kAny6, 8080, kAny6, 0, 0x0A, 1001, 23456)},
      {"IPv4-mapped loopback", "   1: 0000000000000000FFFF00000100007F:1F90 "
       "0000000000000000FFFF00000100007F:C350 01 00000000:00000000 00:00000000 00000000  1001        "
       "0 3" + tail,
       row(kLoop, 8080, kLoop, 50000, 0x01, 1001, 3)},
      {"IPv6 loopback", "   2: 00000000000000000000000001000000:1F90 "
       "00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        "
       "0 4" + tail,
       row(kLoop6, 8080, kAny6, 0, 0x0A, 1001, 4)},
      {"too few fields", "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000", std::nullopt},
      {"not hex", "   0: 0100007G:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  "
       "1000        0 1" + tail, std::nullopt},
      {"address of 7 digits", "   0: 100007F:1F90 00000000:0000 0A 00000000:00000000 "
       "00:00000000 00000000  1000        0 1" + tail, std::nullopt},
      {"address of 16 digits", "   0: 000000000100007F:1F90 00000000:0000 0A 00000000:00000000 "
       "00:00000000 00000000  1000        0 1" + tail, std::nullopt},
      {"port of 5 digits", "   0: 0100007F:01F90 00000000:0000 0A 00000000:00000000 "
       "00:00000000 00000000  1000        0 1" + tail, std::nullopt},
      {"no port", "   0: 0100007F 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000 "
       "       0 1" + tail, std::nullopt},
      {"state of 3 digits", "   0: 0100007F:1F90 00000000:0000 00A 00000000:00000000 "
       "00:00000000 00000000  1000        0 1" + tail, std::nullopt},
      {"negative uid", "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 "
       "00000000    -1        0 1" + tail, std::nullopt},
      {"uid past 32 bits", "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 "
       "00000000 4294967296        0 1" + tail, std::nullopt},
      {"inode not a number", "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 "
       "00:00000000 00000000  1000        0 x1" + tail, std::nullopt},
      {"slot without colon", "   0 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 "
       "00000000  1000        0 1" + tail, std::nullopt},
      {"empty", "", std::nullopt},
  };
  // Good and bad lines are also gathered into one text, to show that a line which does not parse
  // is skipped without ending the table.
  std::string all;
  std::vector<SocketRow> expected;
  for (const auto& c : cases) {
    const auto rows = parseSocketTable(c.line);
    if (c.row) {
      ASSERT_EQ(rows.size(), 1u) << c.name;
      EXPECT_EQ(rows[0], *c.row) << c.name;
      expected.push_back(*c.row);
    } else {
      EXPECT_TRUE(rows.empty()) << c.name;
    }
    all += c.line + "\n";
  }
  // The whole text at once: the same rows, in order.
  EXPECT_EQ(parseSocketTable(all), expected);
  EXPECT_EQ(parseSocketTable(all.substr(0, all.size() - 1)), expected);
}

// Who owns the server side of 127.0.0.1:50000 -> 127.0.0.1:8080.
TEST(SocketTable, ServerOwner) {
  constexpr std::uint16_t kPort = 8080, kOurs = 50000;
  constexpr std::uint32_t kMe = 1000;
  // Each row is written from its own socket's side. The server end has 8080 as its local port and
  // 50000 as the remote one, and our end has them swapped, which tells the two ends of one
  // loopback connection apart in the same table.
  const SocketRow ourListener = row(kLoop, kPort, kAny4, 0, kListenState, kMe, 10);
  const SocketRow theirListener = row(kAny4, kPort, kAny4, 0, kListenState, 1001, 11);
  const SocketRow ourEnd = row(kLoop, kOurs, kLoop, kPort, 0x01, kMe, 12);
  auto accepted = [&](std::uint32_t uid, std::uint64_t inode) {
    return row(kLoop, kPort, kLoop, kOurs, 0x01, uid, inode);
  };
  struct Case {
    const char* name;
    std::vector<SocketRow> rows;
    std::optional<std::uint32_t> owner;
  };
  const Case cases[] = {
      {"nothing", {}, std::nullopt},
      {"our listener on 127.0.0.1", {ourListener, ourEnd}, kMe},
      {"another's listener on every address", {theirListener, ourEnd}, 1001},
      {"another's on IPv6 every address", {row(kAny6, kPort, kAny6, 0, kListenState, 7, 1)}, 7},
      {"another's on the mapped loopback", {row(kLoop, kPort, kAny6, 0, kListenState, 7, 1)}, 7},
      // Whoever holds the listener holds what it accepts.
      {"our listener, accepted", {ourListener, accepted(kMe, 13)}, kMe},
      {"their listener, accepted", {theirListener, accepted(1001, 13)}, 1001},
      // The listener closed since: the accepted socket's owner.
      {"no listener, accepted by another", {ourEnd, accepted(1001, 13)}, 1001},
      {"no listener, accepted by us", {accepted(kMe, 13), ourEnd}, kMe},
      // Not accepted: its uid column may read 0 on some kernels; it says nothing.
      {"no listener, not accepted", {accepted(0, 0)}, std::nullopt},
      {"no listener, another client's connection", {row(kLoop, kPort, kLoop, kOurs + 1, 0x01, kMe, 13)},
       std::nullopt},
      // The first listener decides: no second user can listen there too.
      {"ours, then another's", {ourListener, theirListener}, kMe},
      {"another's, then ours", {theirListener, ourListener}, 1001},
      {"a listener after the connections", {ourEnd, accepted(1001, 13), ourListener}, kMe},
      {"listener on another address", {row(v4(127, 0, 0, 2), kPort, kAny4, 0, kListenState, 1001, 1)},
       std::nullopt},
      {"listener on IPv6 loopback", {row(kLoop6, kPort, kAny6, 0, kListenState, 1001, 1)}, std::nullopt},
      {"listener on another port", {row(kLoop, kPort + 1, kAny4, 0, kListenState, 1001, 1)},
       std::nullopt},
      {"not listening", {row(kLoop, kPort, kAny4, 0, 0x07, 1001, 1)}, std::nullopt},
      {"only our own end", {ourEnd}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(serverOwner(c.rows, kPort, kOurs), c.owner) << c.name;
}

// Returns a connected descriptor that the caller has to close. A failed connect is recorded as a
// test failure but does not stop the test.
int connectTo(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

TEST(SocketOwner, OurOwnListenerPasses) {
  testing::FakeBridge fake;
  fake.enqueueClose();
  const int fd = connectTo(fake.port());
  EXPECT_EQ(refuseUnlessOurs(fd, fake.port()), std::nullopt);
  ::close(fd);
}

// A loopback listener of uid 65534 in a child process: it accepts, reads
// whatever comes and, once stopped, says how many bytes it got.
class ForeignListener {
 public:
  ForeignListener() {
    // Three pipes link the processes: the child sends its port over the first, the parent ends it
    // by closing the second, and the byte count comes back over the third. O_CLOEXEC keeps them
    // out of the programs the tests start; a stray copy of the control pipe's write end would hide
    // the close from the child.
    int portPipe[2], control[2], result[2];
    if (::pipe2(portPipe, O_CLOEXEC) != 0 || ::pipe2(control, O_CLOEXEC) != 0 ||
        ::pipe2(result, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe2");
    }
    pid_ = ::fork();
    // The child first drops its copy of the control pipe's write end. While it held one, that pipe
    // could not report a hang-up and the loop below would not end.
    if (pid_ == 0) {
      ::close(portPipe[0]);
      ::close(control[1]);
      ::close(result[0]);
      // The group goes first, because once the uid is given up the process may no longer change
      // its group. Setting the real, effective and saved ids leaves no way back. Failures leave by
      // _exit, so the child does not run the parent's exit handlers or flush its buffered output a
      // second time.
      if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof a;
      // Port 0 lets the kernel choose a free one, and getsockname then tells which. The number is
      // sent after listen(), so the parent can connect as soon as it knows it.
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
          ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::_exit(3);
      }
      const std::uint16_t port = ntohs(a.sin_port);
      if (::write(portPipe[1], &port, sizeof port) != sizeof port) ::_exit(4);
      std::uint64_t got = 0;
      char buf[4096];
      for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {control[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) continue;
        // Closing the other end raises POLLHUP, which poll reports unasked, so an event on this
        // pipe means stop.
        if (p[1].revents != 0) break;
        const int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) continue;
        for (;;) {
          pollfd q{c, POLLIN, 0};
          // Reading goes on until the peer closes or stays silent for 3 seconds, so an idle
          // connection cannot hold the listener for good.
          if (::poll(&q, 1, 3000) <= 0) break;
          const ssize_t n = ::read(c, buf, sizeof buf);
          if (n <= 0) break;
          got += static_cast<std::uint64_t>(n);
        }
        ::close(c);
      }
      [[maybe_unused]] auto n = ::write(result[1], &got, sizeof got);
      ::_exit(0);
    }
    ::close(portPipe[1]);
    ::close(control[0]);
    ::close(result[1]);
    control_ = control[1];
    result_ = result[0];
    // If the child left during its setup the pipe ends without a port, and 0 is kept to say so.
    // That works because the parent closed its own write end above; otherwise this read would wait
    // for ever.
    if (::read(portPipe[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
    ::close(portPipe[0]);
  }
  // Ends and reaps the child even when an assertion leaves the test early.
  ~ForeignListener() { stop(); }
  std::uint16_t port() const { return port_; }
  // Ends the listener; the bytes it read from every connection.
  std::uint64_t stop() {
    // A second call, or one after a failed fork, returns the stored count and touches no
    // descriptor.
    if (pid_ <= 0) return bytes_;
    ::close(control_);
    // Blocks until the child has left its loop and written. A short read gives the largest value,
    // so a child that died cannot pass for one that received nothing.
    if (::read(result_, &bytes_, sizeof bytes_) != sizeof bytes_) bytes_ = ~std::uint64_t{0};
    ::close(result_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return bytes_;
  }

 private:
  pid_t pid_ = -1;
  int control_ = -1;
  int result_ = -1;
  std::uint16_t port_ = 0;
  std::uint64_t bytes_ = 0;
};

// Another user listens on the port a registry entry names (its editor gone,
// its pid reused, or TOVI_VSCODE_PORT naming it): the program refuses before
// writing, whatever the command, and the listener gets no byte.
TEST(SocketOwner, AnotherUsersListenerGetsNoByte) {
  if (::geteuid() != 0) GTEST_SKIP() << "a listener of another user needs root to make";
  ForeignListener foreign;
  ASSERT_NE(foreign.port(), 0);
  const std::string port = std::to_string(foreign.port());
  const std::string hintText =
      "The window's registry entry may be stale (its editor ended and another program took the "
      "port); run tovi-vscode windows to list the open windows.";
  const std::string refused =
      testing::errorLine("The listener on 127.0.0.1:" + port +
                         " belongs to another user (uid 65534), not to you (uid 0); nothing was "
                         "sent.") +
      testing::hintLine(hintText);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    long pid;  // the entry's
    bool portVariable;
    std::string stdinData = "";
  };
  // The test's own pid belongs to a running process, so the entry looks live although the port is
  // another user's. 0x7ffffff0 is 2147483632, far above 4194304, the ceiling for pids on Linux, so
  // an entry with that pid looks ended.
  const long alive = static_cast<long>(::getpid());
  const long dead = 0x7ffffff0;
  // The rows cover buffered and streamed requests and one that reads stdin. An entry with a dead
  // pid is passed over in discovery, so the last two rows need the variable to lead the program to
  // the port.
  const std::vector<Case> cases = {
      {"health, pid reused", {"health"}, alive, false},
      {"apikey set, pid reused", {"apikey", "set", "k3y"}, alive, false},
      {"review, pid reused", {"review", "/w/a.txt", "--proposed", "-"}, alive, false, "new text\n"},
      {"exec streamed, pid reused", {"exec", "id"}, alive, false},
      {"exec buffered, pid reused", {"exec", "id", "--json"}, alive, false},
      {"health, pid dead, TOVI_VSCODE_PORT", {"health"}, dead, true},
      {"exec streamed, pid dead, TOVI_VSCODE_PORT", {"exec", "id"}, dead, true},
  };
  for (const auto& c : cases) {
    testing::TempDir home;
    testing::writeEntry(home.path(), {.port = foreign.port(), .pid = c.pid});
    testing::RunOptions o;
    o.env = {{"HOME", home.path().string()}};
    if (c.portVariable) o.env["TOVI_VSCODE_PORT"] = port;
    o.stdinData = c.stdinData;
    auto r = testing::runProgram(c.args, o);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, refused) << c.name;
  }
  // A dead entry is not even chosen: nothing registered, nothing sent.
  testing::TempDir home;
  testing::writeEntry(home.path(), {.port = foreign.port(), .pid = dead});
  auto r = testing::runProgram({"health"}, {{"HOME", home.path().string()}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("No VS Code window is registered for this user"), std::string::npos) << r.err;
  // One listener served all the runs above, so this single count covers them together. It is
  // final, because stop() waits for the child to report.
  EXPECT_EQ(foreign.stop(), 0u);
}

}  // namespace
}  // namespace tovi::bridge
