/*
 * A server thread takes connections one at a time: serve() accepts, and handle() pops the next
 * script, reads the request, checks the secret, records the request and plays the script's steps.
 * Test threads meanwhile queue scripts and look at recorded requests, and mu_ guards what both
 * sides share. cv_ carries two signals, a request recorded and the server stopping. A pipe does
 * the same for the poll calls, which cannot wait on a condition variable. A script must be queued
 * before its connection is handled, or the client gets a 500.
 */
#include "support/fake_bridge.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace tovi::testing {
namespace {

// Bounds on how long one connection may keep the server busy, so a broken
// test fails instead of hanging.
constexpr int kReadPollMs = 5000;
// Caps the whole read, where kReadPollMs caps one wait. A client that sends a byte every 4 seconds
// never trips the poll limit, but is given up once 10 seconds have passed.
constexpr auto kRequestDeadline = std::chrono::seconds(10);

[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string("FakeBridge: ") + what + ": " + std::strerror(errno));
}

std::string reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    // Any other code still makes a well-formed status line: 503 goes out as "503 Status".
    default:
      return "Status";
  }
}

// Keeps the length unchanged, so an offset found in the lowered text also fits the original;
// refusal() depends on that. The inner cast is needed because tolower is undefined for negative
// char values.
std::string lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// Content-Length of a request head, 0 when absent or unreadable.
std::size_t contentLength(std::string_view head) {
  std::string h = lower(head);
  // The leading line break ties the match to the start of a header line, so "X-Content-Length:" is
  // not taken for it.
  auto pos = h.find("\r\ncontent-length:");
  if (pos == std::string::npos) return 0;
  // 17 is the length of the text searched for: 2 for the line break, 14 for the name, 1 for the
  // colon.
  pos += 17;
  while (pos < h.size() && (h[pos] == ' ' || h[pos] == '\t')) ++pos;
  std::size_t n = 0;
  // Stops at the first character that is not a digit. With no digits, or a number too large, n is
  // left as it was, at 0.
  std::from_chars(h.data() + pos, h.data() + h.size(), n);
  return n;
}

// send may take just part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL turns a
// closed connection into an error return instead of a SIGPIPE that would end the test process. The
// send timeout set in serve() also ends up in the error return.
void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the client has gone; that is a legitimate test case
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

FakeBridge::FakeBridge(std::string secret) : secret_(std::move(secret)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) fail("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;  // ephemeral: no clashes between tests running at once
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fail("bind");
  if (::listen(listenFd_, 16) != 0) fail("listen");
  // Port 0 let the kernel choose, so the real number has to be read back from the socket.
  socklen_t len = sizeof addr;
  if (::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) fail("getsockname");
  port_ = ntohs(addr.sin_port);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) fail("pipe2");
  wakeRead_ = wake[0];
  wakeWrite_ = wake[1];
  // Started last, since serve() uses both the listening socket and the pipe at once. Clients may
  // connect before it runs; they wait in the listen backlog.
  thread_ = std::thread([this] { serve(); });
}

// The flag and notify end a pause() in progress, and the byte ends a poll. Nobody reads that byte,
// so the pipe stays readable and stops a poll in readRequest() as well as the next one in serve().
// The descriptors are closed after the join because the thread uses them until then.
FakeBridge::~FakeBridge() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  char b = 0;
  [[maybe_unused]] auto n = ::write(wakeWrite_, &b, 1);
  thread_.join();
  ::close(listenFd_);
  ::close(wakeRead_);
  ::close(wakeWrite_);
}

void FakeBridge::enqueue(std::string rawResponse) {
  enqueueScript(Script{{Step{Millis{0}, std::move(rawResponse)}}, false});
}

void FakeBridge::enqueueDelayed(std::string rawResponse, Millis delay) {
  enqueueScript(Script{{Step{delay, std::move(rawResponse)}}, false});
}

void FakeBridge::enqueueClose(Millis after) {
  enqueueScript(Script{{Step{after, ""}}, false});
}

void FakeBridge::enqueueScript(Script script) {
  std::lock_guard lock(mu_);
  scripts_.push_back(std::move(script));
}

std::string FakeBridge::http(int status, std::string body, std::string contentType) {
  std::string r = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  if (!contentType.empty()) r += "Content-Type: " + contentType + "\r\n";
  r += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  r += body;
  return r;
}

// The size line is in hexadecimal: 26 bytes are announced as "1a". Empty input gives "0" and a
// blank line, which ends the body.
std::string FakeBridge::chunk(std::string_view bytes) {
  char hex[32];
  auto [end, ec] = std::to_chars(hex, hex + sizeof hex, bytes.size(), 16);
  std::string r(hex, end);
  r += "\r\n";
  r += bytes;
  r += "\r\n";
  return r;
}

std::string FakeBridge::chunked(int status, std::string_view body, std::size_t chunkSize,
                                std::string contentType) {
  std::string r = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  if (!contentType.empty()) r += "Content-Type: " + contentType + "\r\n";
  r += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  // A size of 0 would keep the loop below from advancing. With 64, a body of 150 bytes goes out as
  // 64, 64 and 22, announced as 40, 40 and 16.
  chunkSize = std::max<std::size_t>(chunkSize, 1);
  for (std::size_t i = 0; i < body.size(); i += chunkSize) r += chunk(body.substr(i, chunkSize));
  r += chunk("");
  return r;
}

// The data must be a single line, because a line break inside it would end the field. The result
// is not chunk-framed; pass it through chunk() when it follows sseHead().
std::string FakeBridge::sseEvent(std::string_view name, std::string_view dataJson) {
  std::string r = "event: ";
  r.append(name).append("\ndata: ").append(dataJson).append("\n\n");
  return r;
}

std::string FakeBridge::sseHead() {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
         "Connection: keep-alive\r\nX-Accel-Buffering: no\r\nTransfer-Encoding: chunked\r\n\r\n";
}

std::vector<std::string> FakeBridge::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::string FakeBridge::lastRequest() const {
  std::lock_guard lock(mu_);
  return requests_.empty() ? std::string{} : requests_.back();
}

// Counts requests since the server started, including those recorded before the call, so it can
// return at once.
bool FakeBridge::waitForRequests(std::size_t count, Millis timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

// Waits on cv_ rather than sleeping so that the destructor can cut a long delay short. A recorded
// request also wakes it, but the predicate sends it back to waiting.
bool FakeBridge::pause(Millis d) {
  std::unique_lock lock(mu_);
  return !cv_.wait_for(lock, d, [&] { return stopping_; });
}

void FakeBridge::serve() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (fds[1].revents & POLLIN)) return;
    {
      // The destructor sets the flag before it writes the byte, so a connection may be seen
      // between the two; this check catches that.
      std::lock_guard lock(mu_);
      if (stopping_) return;
    }
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A client that stops reading must not wedge the server for good.
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    handle(fd);
    ::close(fd);
  }
}

void FakeBridge::handle(int fd) {
  Script script;
  bool queued = false;
  {
    std::lock_guard lock(mu_);
    if (!scripts_.empty()) {
      // Taken out under the lock, then played without it, so tests can queue and inspect during a
      // delayed answer.
      script = std::move(scripts_.front());
      scripts_.pop_front();
      queued = true;
    }
  }
  if (!queued) {
    script.steps.push_back(
        Step{Millis{0}, http(500, R"({"error":"FakeBridge: no answer queued"})")});
  }
  // With ignoreRequest set, the secret is not checked and the connection leaves no entry in
  // requests_.
  if (!script.ignoreRequest) {
    std::string request = readRequest(fd);
    // The script is already off the queue, so a refused request uses up its answer. This must come
    // before the request is moved into requests_.
    if (auto refused = refusal(request)) script.steps = {Step{Millis{0}, *refused}};
    {
      std::lock_guard lock(mu_);
      requests_.push_back(std::move(request));
    }
    // Signalled before the answer is played, so waitForRequests() can return while the client is
    // still waiting.
    cv_.notify_all();
  }
  for (const Step& step : script.steps) {
    if (step.pause.count() > 0 && !pause(step.pause)) return;
    sendAll(fd, step.bytes);
  }
}

std::optional<std::string> FakeBridge::refusal(std::string_view request) const {
  if (secret_.empty()) return std::nullopt;
  const auto end = request.find("\r\n\r\n");
  // Cuts off the body, so a matching line there does not count, but keeps the line break that ends
  // the last header. Without a blank line the whole text is searched.
  const std::string head = lower(request.substr(0, end == std::string_view::npos ? end : end + 2));
  constexpr std::string_view kName = "\r\nx-tovi-secret:";
  const auto at = head.find(kName);
  if (at == std::string::npos) {
    return http(401, R"({"error":"missing secret: this bridge answers only requests that carry )"
                     R"(its window's secret in the X-Tovi-Secret header"})");
  }
  // Taken from the original text, not the lowered copy, because the secret is compared with its
  // case intact.
  std::string_view value = request.substr(at + kName.size());
  value = value.substr(0, value.find("\r\n"));
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value != secret_) {
    return http(401, R"({"error":"wrong secret: the X-Tovi-Secret header does not match this )"
                     R"(window's secret"})");
  }
  return std::nullopt;
}

// Reads until the declared body is complete, or until a timeout, the client closing or the server
// stopping. What arrived by then is returned, so a cut-off request is recorded too.
std::string FakeBridge::readRequest(int fd) {
  std::string data;
  const auto deadline = std::chrono::steady_clock::now() + kRequestDeadline;
  std::size_t wanted = std::string::npos;  // total size once the head is known
  char buf[4096];
  while (data.size() < wanted && std::chrono::steady_clock::now() < deadline) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    int r = ::poll(fds, 2, kReadPollMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || (fds[1].revents & POLLIN)) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    if (wanted == std::string::npos) {
      auto end = data.find("\r\n\r\n");
      // A blank line at offset 100 and a length of 20 give 100 + 4 + 20 = 124 bytes. Without a
      // length the request ends at the blank line.
      if (end != std::string::npos) wanted = end + 4 + contentLength(data.substr(0, end + 2));
    }
  }
  return data;
}

// The zeroed port lets the kernel pick a free one. The socket is bound but does not listen.
std::uint16_t deadPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace tovi::testing
