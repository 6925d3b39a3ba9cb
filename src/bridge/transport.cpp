#include "bridge/transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/system_error.h"
#include "bridge/socket_owner.h"

namespace tovi::bridge {
namespace {

struct KeptConnection {
  std::uint16_t port = 0;
  int fd = -1;
  // Which socket: a fork's child may have closed every inherited descriptor
  // (mcp's calls do), and the number may name another file since.
  dev_t dev = 0;
  ino_t ino = 0;
  // No destructor: `kept = {…}` makes a temporary, whose destructor would
  // close the connection just kept. The guard below closes it instead.
};
// Per thread: mcp answers calls on threads of their own, each with its own
// choice of window, and a thread's connection closes when the thread ends.
thread_local KeptConnection kept;

thread_local Interrupt* tInterrupt = nullptr;

bool stillKept() {
  struct stat st{};
  return kept.fd >= 0 && ::fstat(kept.fd, &st) == 0 && st.st_dev == kept.dev &&
         st.st_ino == kept.ino;
}

void closeKept() {
  if (stillKept()) ::close(kept.fd);
  kept = {};
}

struct CloseKeptAtThreadEnd {
  ~CloseKeptAtThreadEnd() { closeKept(); }
};
thread_local CloseKeptAtThreadEnd closeKeptAtThreadEnd;

// The kept connection to `port`, blocking again, unless the server has
// closed or written to it meanwhile (then a fresh one is the safe choice).
int takeKept(std::uint16_t port) {
  if (!stillKept() || kept.port != port) {
    closeKept();
    return -1;
  }
  const int fd = kept.fd;
  kept = {};
  char byte;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  const int flags = ::fcntl(fd, F_GETFL);
  if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

void Interrupt::trigger() {
  std::lock_guard lock(mu_);
  triggered_ = true;
  // Shut, not closed: the owning thread still closes the number, so it
  // cannot name another file meanwhile. Its blocked read returns at once.
  for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
}

bool Interrupt::triggered() const {
  std::lock_guard lock(mu_);
  return triggered_;
}

bool Interrupt::add(int fd) {
  std::lock_guard lock(mu_);
  if (triggered_) return false;
  fds_.push_back(fd);
  return true;
}

void Interrupt::remove(int fd) {
  std::lock_guard lock(mu_);
  fds_.erase(std::remove(fds_.begin(), fds_.end(), fd), fds_.end());
}

Interrupt::Scope::Scope(Interrupt& interrupt) {
  tInterrupt = &interrupt;
}
Interrupt::Scope::~Scope() {
  tInterrupt = nullptr;
}

bool interrupted() {
  return tInterrupt && tInterrupt->triggered();
}

void keepConnection(std::uint16_t port, int fd) {
  closeKept();
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return;
  }
  kept = {port, fd, st.st_dev, st.st_ino};
  (void)&closeKeptAtThreadEnd;  // a thread_local is made on its first use in the thread
}

LoopbackSocket::LoopbackSocket(std::uint16_t port) {
  fd_ = takeKept(port);
  const bool fresh = fd_ < 0;
  if (fresh) fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  // Registered before connecting, so an interrupt also ends a slow connect.
  if (tInterrupt) {
    if (!tInterrupt->add(fd_)) {
      error_ = ECANCELED;
      close();
      return;
    }
    interrupt_ = tInterrupt;
  }
  if (fresh) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      error_ = errno;
      close();
      return;
    }
  }
  // Whoever listens on a port named by a stale entry must not get a byte.
  if (auto refusal = refuseUnlessOurs(fd_, port)) {
    refusal_ = std::move(*refusal);
    close();
  }
}

LoopbackSocket::~LoopbackSocket() {
  close();
}

void LoopbackSocket::close() {
  if (fd_ < 0) return;
  if (interrupt_) interrupt_->remove(fd_);
  ::close(fd_);
  fd_ = -1;
}

void LoopbackSocket::limit(int seconds) {
  if (seconds <= 0) return;
  timeval limit{seconds, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

bool LoopbackSocket::sendAll(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a peer that hangs up is an error to report, not a kill.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

BridgeReply exchangeWith(std::uint16_t port, std::string_view request, int seconds) {
  LoopbackSocket sock(port);
  if (!sock.refusal().empty()) return BridgeReply::fail(sock.refusal(), Problem::Untrusted);
  if (!sock.connected()) return BridgeReply::fail(connectionFailure(port), Problem::Unreachable);
  sock.limit(seconds);
  if (!sock.sendAll(request)) {
    return BridgeReply::fail(base::systemErrorText(errno), Problem::WriteFailed);
  }

  return readAnswer(sock, {}, Arrival{port, seconds, false}, kMaxAnswerBytes);
}

BridgeReply readAnswer(LoopbackSocket& sock, std::string response, Arrival arrival,
                       std::size_t maxBytes) {
  // Read until the answer is whole (its length, its last chunk, or the
  // close), the read limit passes, or it grows past the size limit.
  AnswerEnd end;
  char buf[16384];
  auto done = [&] {
    return end.reached(response, false) || response.size() > maxBytes ||
           (end.declaredLength() && *end.declaredLength() > maxBytes);
  };
  while (response.empty() || !done()) {
    ssize_t n = ::recv(sock.fd(), buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      arrival.timedOut = true;
      break;
    }
    if (n <= 0) break;  // closed, or reset: either way nothing more comes
    response.append(buf, static_cast<std::size_t>(n));
  }
  return interpretResponse(response, arrival);
}

BridgeReply get(Transport& transport, std::string_view path) {
  return transport.exchange(buildGetRequest(path, transport.endpoint()), kOrdinaryTimeoutSec);
}

BridgeReply post(Transport& transport, std::string_view path, const nlohmann::json& body,
                 int seconds) {
  return transport.exchange(buildPostRequest(path, body, transport.endpoint()), seconds);
}

}  // namespace tovi::bridge
