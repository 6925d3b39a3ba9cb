#include "bridge/socket_owner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "base/system_error.h"

namespace tovi::bridge {
namespace {

using Address = std::array<std::uint8_t, 16>;

constexpr const char* kTables[] = {"/proc/net/tcp", "/proc/net/tcp6"};

constexpr Address mapped(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d};
}
constexpr Address kLoopback = mapped(127, 0, 0, 1);
constexpr Address kAnyV4 = mapped(0, 0, 0, 0);
constexpr Address kAnyV6 = {};

template <class T>
std::optional<T> number(std::string_view text, int base) {
  T value{};
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool allHex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// "0100007F:1F90" (IPv4) or 32 hex digits and a port (IPv6).
bool readEndpoint(std::string_view text, Address& address, std::uint16_t& port) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view hex = text.substr(0, colon);
  const std::string_view portHex = text.substr(colon + 1);
  if ((hex.size() != 8 && hex.size() != 32) || !allHex(hex)) return false;
  if (portHex.size() != 4 || !allHex(portHex)) return false;
  const auto p = number<std::uint16_t>(portHex, 16);
  if (!p) return false;
  port = *p;
  // Each word was printed from memory as a number: putting the number back
  // into memory gives the bytes in network order again.
  std::uint8_t bytes[16];
  const std::size_t words = hex.size() / 8;
  for (std::size_t i = 0; i < words; ++i) {
    const auto word = number<std::uint32_t>(hex.substr(i * 8, 8), 16);
    if (!word) return false;
    std::memcpy(bytes + i * 4, &*word, 4);
  }
  if (words == 1) {
    address = mapped(bytes[0], bytes[1], bytes[2], bytes[3]);
  } else {
    std::memcpy(address.data(), bytes, 16);
  }
  return true;
}

// The next field of a line separated by blanks; empty at the end.
std::string_view nextField(std::string_view& line) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
  std::size_t end = i;
  while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
  const std::string_view field = line.substr(i, end - i);
  line.remove_prefix(end);
  return field;
}

}  // namespace

// "  0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000  0 12345 ..."
std::optional<SocketRow> parseSocketRow(std::string_view line) {
  const std::string_view slot = nextField(line);
  if (slot.size() < 2 || !slot.ends_with(':')) return std::nullopt;
  if (!number<std::uint64_t>(slot.substr(0, slot.size() - 1), 10)) return std::nullopt;
  SocketRow row;
  if (!readEndpoint(nextField(line), row.local, row.localPort)) return std::nullopt;
  if (!readEndpoint(nextField(line), row.remote, row.remotePort)) return std::nullopt;
  const std::string_view state = nextField(line);
  if (state.size() != 2 || !allHex(state)) return std::nullopt;
  row.state = *number<unsigned>(state, 16);
  nextField(line);  // tx_queue:rx_queue
  nextField(line);  // tr:tm->when
  nextField(line);  // retrnsmt
  const auto uid = number<std::uint32_t>(nextField(line), 10);
  nextField(line);  // timeout
  const auto inode = number<std::uint64_t>(nextField(line), 10);
  if (!uid || !inode) return std::nullopt;
  row.uid = *uid;
  row.inode = *inode;
  return row;
}

namespace {

// The kernel writes rows until a read is filled, walking its whole hash of
// connections to find more: small reads let it stop near the listeners,
// which it lists first.
constexpr std::size_t kReadChunk = 512;

// Hands the table's rows to `search` as they are read, in one read loop,
// until it knows the owner or the table ends. False (errno set) when the
// table cannot be read.
bool scanTable(const char* path, OwnerSearch& search) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string pending;
  char buf[kReadChunk];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      errno = e;
      return false;
    }
    if (n == 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n', start)) {
      auto row = parseSocketRow(std::string_view(pending).substr(start, nl - start));
      start = nl + 1;
      if (row && search.add(*row)) {
        ::close(fd);
        return true;
      }
    }
    pending.erase(0, start);
  }
  if (auto row = parseSocketRow(pending)) search.add(*row);
  ::close(fd);
  return true;
}

std::string where(std::uint16_t port) {
  return "127.0.0.1:" + std::to_string(port);
}

constexpr std::string_view kStaleHint =
    "\nHint: The window's registry entry may be stale (its editor ended and another program took "
    "the port); run tovi-vscode windows to list the open windows.";

std::string cannotTell(std::uint16_t port, const std::string& why) {
  return "Cannot tell who owns the listener on " + where(port) + ": " + why +
         "; nothing was sent." + std::string(kStaleHint);
}

}  // namespace

std::vector<SocketRow> parseSocketTable(std::string_view text) {
  std::vector<SocketRow> rows;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    if (auto row = parseSocketRow(text.substr(0, nl))) rows.push_back(*row);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
  }
  return rows;
}

bool OwnerSearch::add(const SocketRow& r) {
  const bool reachable = r.local == kLoopback || r.local == kAnyV4 || r.local == kAnyV6;
  if (r.state == kListenState && r.localPort == port_ && reachable) {
    listener_ = r.uid;
    return true;
  }
  if (r.inode != 0 && r.localPort == port_ && r.remotePort == ours_ && r.local == kLoopback &&
      r.remote == kLoopback) {
    accepted_ = r.uid;
  }
  return false;
}

std::optional<std::uint32_t> OwnerSearch::owner() const {
  return listener_ ? listener_ : accepted_;
}

std::optional<std::uint32_t> serverOwner(const std::vector<SocketRow>& rows, std::uint16_t port,
                                         std::uint16_t ours) {
  OwnerSearch search(port, ours);
  for (const SocketRow& r : rows) {
    if (search.add(r)) break;
  }
  return search.owner();
}

std::optional<std::string> refuseUnlessOurs(int fd, std::uint16_t port) {
  sockaddr_in self{};
  socklen_t len = sizeof self;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len) != 0) {
    return cannotTell(port, "getsockname: " + base::systemErrorText(errno));
  }
  const std::uint16_t ours = ntohs(self.sin_port);
  const std::uint32_t me = ::geteuid();
  // One search over both: a listener on the IPv6 wildcard takes IPv4
  // connections too, and its accepted sockets are listed in tcp6.
  OwnerSearch search(port, ours);
  for (const char* table : kTables) {
    if (!scanTable(table, search)) {
      // A kernel without IPv6 has no tcp6 table; tcp must be there.
      if (table == kTables[1] && errno == ENOENT) break;
      return cannotTell(port, std::string(table) + ": " + base::systemErrorText(errno));
    }
    if (auto owner = search.owner()) {
      if (*owner == me) return std::nullopt;
      return "The listener on " + where(port) + " belongs to another user (uid " +
             std::to_string(*owner) + "), not to you (uid " + std::to_string(me) +
             "); nothing was sent." + std::string(kStaleHint);
    }
  }
  return cannotTell(port, "the kernel's socket tables list no listener there");
}

}  // namespace tovi::bridge
