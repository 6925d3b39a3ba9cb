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
std::optional<SocketRow> parseSocketRow(std::string_view line);

// Who owns the server side of the connection from 127.0.0.1:`ours` to
// 127.0.0.1:`port`, taking a table's rows in order. The listener on `port`
// at 127.0.0.1 or the wildcard address decides at once: the kernel lets no
// second user listen on an address and port that overlap it (SO_REUSEPORT
// joins sockets of one user only), and whoever holds the listener holds
// what it accepts. Without one
// (closed since), the connection's own row once accepted (inode set). The
// kernel lists listeners before any connection, so the search rarely reads
// further than they go: the whole table of a busy machine takes
// milliseconds to make.
class OwnerSearch {
 public:
  OwnerSearch(std::uint16_t port, std::uint16_t ours) : port_(port), ours_(ours) {}
  // Takes the next row; true once later rows cannot change the owner.
  bool add(const SocketRow& row);
  std::optional<std::uint32_t> owner() const;

 private:
  std::uint16_t port_;
  std::uint16_t ours_;
  std::optional<std::uint32_t> listener_;
  std::optional<std::uint32_t> accepted_;
};

// The search over all of `rows`, as far as it reads.
std::optional<std::uint32_t> serverOwner(const std::vector<SocketRow>& rows, std::uint16_t port,
                                         std::uint16_t ours);

// For a socket `fd` connected to 127.0.0.1:`port`: nothing when the server
// side belongs to this process's effective uid; else the failure message
// (another user's; or not found, or the tables unreadable: fail closed).
// Reads /proc/net/tcp in one loop, as far as the search needs, and
// /proc/net/tcp6 only when that leaves the owner unknown (a listener on the
// IPv6 wildcard takes IPv4 connections too).
std::optional<std::string> refuseUnlessOurs(int fd, std::uint16_t port);

}  // namespace tovi::bridge
