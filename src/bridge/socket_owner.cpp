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
#include "base/text.h"

namespace tovi::bridge {
namespace {

using Address = std::array<std::uint8_t, 16>;

constexpr const char* kTables[] = {"/proc/net/tcp", "/proc/net/tcp6"};
constexpr std::size_t kReadChunk = 64 * 1024;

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

// "  0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000  0 12345 ..."
std::optional<SocketRow> readRow(std::string_view line) {
  std::string_view fields[10];
  std::size_t count = 0;
  while (count < 10) {
    line = base::trim(line);
    if (line.empty()) break;
    const auto end = line.find_first_of(" \t");
    fields[count++] = line.substr(0, end);
    line = end == std::string_view::npos ? std::string_view{} : line.substr(end);
  }
  if (count < 10 || !fields[0].ends_with(':')) return std::nullopt;
  if (!number<std::uint64_t>(fields[0].substr(0, fields[0].size() - 1), 10)) return std::nullopt;
  SocketRow row;
  if (!readEndpoint(fields[1], row.local, row.localPort)) return std::nullopt;
  if (!readEndpoint(fields[2], row.remote, row.remotePort)) return std::nullopt;
  if (fields[3].size() != 2 || !allHex(fields[3])) return std::nullopt;
  row.state = *number<unsigned>(fields[3], 16);
  const auto uid = number<std::uint32_t>(fields[7], 10);
  const auto inode = number<std::uint64_t>(fields[9], 10);
  if (!uid || !inode) return std::nullopt;
  row.uid = *uid;
  row.inode = *inode;
  return row;
}

// The whole of a /proc file in one read loop; nothing with errno set when
// it cannot be read.
std::optional<std::string> readTable(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  for (;;) {
    const std::size_t had = text.size();
    text.resize(had + kReadChunk);
    const ssize_t n = ::read(fd, text.data() + had, kReadChunk);
    if (n < 0 && errno == EINTR) {
      text.resize(had);
      continue;
    }
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      errno = e;
      return std::nullopt;
    }
    text.resize(had + static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  ::close(fd);
  return text;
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
    if (auto row = readRow(text.substr(0, nl))) rows.push_back(*row);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
  }
  return rows;
}

std::optional<std::uint32_t> serverOwner(const std::vector<SocketRow>& rows, std::uint16_t port,
                                         std::uint16_t ours, std::uint32_t me) {
  for (const SocketRow& r : rows) {
    if (r.inode != 0 && r.localPort == port && r.remotePort == ours && r.local == kLoopback &&
        r.remote == kLoopback) {
      return r.uid;
    }
  }
  std::optional<std::uint32_t> owner;
  for (const SocketRow& r : rows) {
    const bool reachable = r.local == kLoopback || r.local == kAnyV4 || r.local == kAnyV6;
    if (r.state != kListenState || r.localPort != port || !reachable) continue;
    if (!owner || *owner == me) owner = r.uid;
  }
  return owner;
}

std::optional<std::string> refuseUnlessOurs(int fd, std::uint16_t port) {
  sockaddr_in self{};
  socklen_t len = sizeof self;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len) != 0) {
    return cannotTell(port, "getsockname: " + base::systemErrorText(errno));
  }
  const std::uint16_t ours = ntohs(self.sin_port);
  const std::uint32_t me = ::geteuid();
  for (const char* table : kTables) {
    auto text = readTable(table);
    if (!text) {
      // A kernel without IPv6 has no tcp6 table; tcp must be there.
      if (table == kTables[1] && errno == ENOENT) break;
      return cannotTell(port, std::string(table) + ": " + base::systemErrorText(errno));
    }
    if (auto owner = serverOwner(parseSocketTable(*text), port, ours, me)) {
      if (*owner == me) return std::nullopt;
      return "The listener on " + where(port) + " belongs to another user (uid " +
             std::to_string(*owner) + "), not to you (uid " + std::to_string(me) +
             "); nothing was sent." + std::string(kStaleHint);
    }
  }
  return cannotTell(port, "the kernel's socket tables list no listener there");
}

}  // namespace tovi::bridge
