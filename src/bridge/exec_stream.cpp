#include "bridge/exec_stream.h"

#include <sys/socket.h>

#include <cerrno>
#include <exception>
#include <vector>

#include "base/system_error.h"
#include "bridge/http_stream.h"
#include "bridge/protocol.h"
#include "bridge/reply.h"
#include "bridge/transport.h"

namespace tovi::bridge {
namespace {

// Large reads: the stream is the whole point of the connection.
constexpr std::size_t kReadBufferBytes = std::size_t{64} << 10;
// The extension ends the command at its time-out and says so; silence well
// past that means the extension is gone, not the command slow.
constexpr std::uint64_t kSilenceMarginSec = 30;
// A refusal is a short JSON answer; more than this is not one.
constexpr std::size_t kMaxRefusalBytes = std::size_t{64} << 10;

// The rest of a 401 answer after `raw` (its head and what came with it),
// read as an ordinary answer so it reads as one.
std::string refusalOf(LoopbackSocket& sock, std::string raw, std::uint16_t port) {
  sock.limit(kOrdinaryTimeoutSec);
  return readAnswer(sock, std::move(raw), Arrival{port, kOrdinaryTimeoutSec, false},
                    kMaxRefusalBytes)
      .failure;
}

}  // namespace

StreamOutcome streamExec(const Endpoint& to, const std::string& command,
                         const std::optional<std::string>& cwd, std::uint64_t timeoutSec,
                         ExecSink& sink) {
  const std::uint16_t port = to.port;
  nlohmann::json body = {{"command", command}, {"timeoutSec", timeoutSec}};
  if (cwd) body["cwd"] = *cwd;
  const std::string url =
      "http://127.0.0.1:" + std::to_string(port) + std::string(route::kExecStream);
  auto unreachable = [&](const std::string& reason, bool connected = false) {
    StreamOutcome o{"Cannot reach tovi-vscode extension on port " + std::to_string(port) + ": " +
                    url + ": " + reason};
    o.unreachable = !connected;
    return o;
  };

  // The time-out message names the seconds sent, except that 0 stands for
  // the extension's default, which is what really ran out.
  const std::uint64_t effective = timeoutSec == 0 ? kExecStreamTimeoutSec : timeoutSec;
  LoopbackSocket sock(port);
  if (!sock.refusal().empty()) return StreamOutcome{sock.refusal()};
  if (!sock.connected()) {
    return unreachable("Failed to connect: " + base::systemErrorText(sock.error()));
  }
  sock.limit(static_cast<int>(std::min<std::uint64_t>(effective + kSilenceMarginSec, 1u << 30)));
  if (!sock.sendAll(buildPostRequest(route::kExecStream, body, to))) {
    return unreachable("Failed to send the request: " + base::systemErrorText(errno), true);
  }

  ExecEventStream events(effective);
  ResponseStream answer;
  const ResponseStream::BodySink toEvents = [&](std::string_view bytes) {
    return events.feed(bytes, sink);
  };
  std::vector<char> buf(kReadBufferBytes);
  std::string head;  // what came before the body began, for a refusal's text
  while (answer.state() == ResponseStream::State::Head ||
         answer.state() == ResponseStream::State::Body) {
    const ssize_t n = ::recv(sock.fd(), buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    // Closed, reset or silent past the limit: the events so far decide.
    if (n <= 0) {
      answer.close();
      break;
    }
    const std::string_view got(buf.data(), static_cast<std::size_t>(n));
    if (answer.state() == ResponseStream::State::Head) head.append(got);
    answer.feed(got, toEvents);
  }
  if (answer.status() == 401) return StreamOutcome{refusalOf(sock, std::move(head), port)};
  if (!answer.started()) return unreachable(answer.failure(), true);
  return {std::nullopt, events.finish(sink)};
}

}  // namespace tovi::bridge
