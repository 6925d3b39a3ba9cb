// Whose socket answers a loopback connection, from the kernel's socket
// tables (/proc/net/tcp, /proc/net/tcp6). Any user of the machine may listen
// on a port that a stale registry entry or port file names; the program
// looks up the owner after connect and before it writes a byte.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovi::bridge {

// One line of a table. Addresses are in network byte order, IPv4 ones as
// IPv4-mapped IPv6 (::ffff:a.b.c.d), so rows of both tables compare alike.
struct SocketRow {
  std::array<std::uint8_t, 16> local{};
  std::uint16_t localPort = 0;
  std::array<std::uint8_t, 16> remote{};
  std::uint16_t remotePort = 0;
  unsigned state = 0;
  std::uint32_t uid = 0;
  // 0 while no process holds the socket (a connection not yet accepted);
  // the uid column of such a row is not its owner's on every kernel.
  std::uint64_t inode = 0;
  bool operator==(const SocketRow&) const = default;
};

inline constexpr unsigned kListenState = 0x0A;

// The rows of a table's text. The heading and lines that do not read as a
// row are skipped. The kernel prints each 32-bit word of an address as a
// number in the machine's byte order, and ports as numbers.
std::vector<SocketRow> parseSocketTable(std::string_view text);

// The uid owning the server side of the connection from 127.0.0.1:`ours` to
// 127.0.0.1:`port`: that socket's once a process has accepted it, else the
// listener's on `port` at 127.0.0.1 or the wildcard address (of several, one
// that is not `me` if there is one). Nothing when the rows show neither.
std::optional<std::uint32_t> serverOwner(const std::vector<SocketRow>& rows, std::uint16_t port,
                                         std::uint16_t ours, std::uint32_t me);

// For a socket `fd` connected to 127.0.0.1:`port`: nothing when the server
// side belongs to this process's effective uid; else the failure message
// (another user's, or not found or the tables unreadable: fail closed).
// Reads /proc/net/tcp once, and /proc/net/tcp6 only when that has no answer.
std::optional<std::string> refuseUnlessOurs(int fd, std::uint16_t port);

}  // namespace tovi::bridge
