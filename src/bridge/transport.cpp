#include "bridge/transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "base/system_error.h"
#include "bridge/socket_owner.h"

namespace tovi::bridge {

LoopbackSocket::LoopbackSocket(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    error_ = errno;
    ::close(fd_);
    fd_ = -1;
    return;
  }
  // Whoever listens on a port named by a stale entry must not get a byte.
  if (auto refusal = refuseUnlessOurs(fd_, port)) {
    refusal_ = std::move(*refusal);
    ::close(fd_);
    fd_ = -1;
  }
}

LoopbackSocket::~LoopbackSocket() {
  if (fd_ >= 0) ::close(fd_);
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
