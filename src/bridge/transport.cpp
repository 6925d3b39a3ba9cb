#include "bridge/transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "base/system_error.h"
#include "bridge/discovery.h"

namespace tovi::bridge {
namespace {

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

BridgeReply exchangeWith(std::uint16_t port, std::string_view request, int seconds) {
  Socket sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (sock.fd() < 0 ||
      ::connect(sock.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return BridgeReply::fail(connectionFailure(port), Problem::Unreachable);
  }

  if (seconds > 0) {
    timeval limit{seconds, 0};
    ::setsockopt(sock.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(sock.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }

  while (!request.empty()) {
    // MSG_NOSIGNAL: a peer that hangs up is an error to report, not a kill.
    ssize_t n = ::send(sock.fd(), request.data(), request.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return BridgeReply::fail(base::systemErrorText(errno), Problem::WriteFailed);
    }
    request.remove_prefix(static_cast<std::size_t>(n));
  }

  // Read until the answer is whole (its length, its last chunk, or the
  // close), the read limit passes, or it grows past the size limit.
  std::string response;
  AnswerEnd end;
  Arrival arrival{port, seconds, false};
  char buf[16384];
  for (;;) {
    ssize_t n = ::recv(sock.fd(), buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      arrival.timedOut = true;
      break;
    }
    if (n <= 0) break;  // closed, or reset: either way nothing more comes
    response.append(buf, static_cast<std::size_t>(n));
    if (end.reached(response, false) || response.size() > kMaxAnswerBytes) break;
    if (end.declaredLength() && *end.declaredLength() > kMaxAnswerBytes) break;
  }
  return interpretResponse(response, arrival);
}

std::uint16_t LoopbackTransport::port() {
  if (!port_) port_ = discoverBridgePort();
  return *port_;
}

BridgeReply LoopbackTransport::exchange(std::string_view request, int seconds) {
  return exchangeWith(port(), request, seconds);
}

BridgeReply get(Transport& transport, std::string_view path) {
  return transport.exchange(buildGetRequest(path, transport.port()), kOrdinaryTimeoutSec);
}

BridgeReply post(Transport& transport, std::string_view path, const nlohmann::json& body,
                 int seconds) {
  return transport.exchange(buildPostRequest(path, body, transport.port()), seconds);
}

}  // namespace tovi::bridge
