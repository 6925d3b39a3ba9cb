#include "mcp/call_words.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace tovi::mcp {

int callWordsFile(const std::vector<std::string>& words) {
  const int fd = ::memfd_create("tovi-call", MFD_CLOEXEC);
  if (fd < 0) return -1;
  std::string bytes;
  for (const std::string& w : words) {
    bytes += w;
    bytes += '\0';
  }
  std::string_view left = bytes;
  while (!left.empty()) {
    const ssize_t n = ::write(fd, left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = n < 0 ? errno : EIO;
      ::close(fd);
      errno = e;
      return -1;
    }
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

std::optional<std::vector<std::string>> readCallWords() {
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(kCallWordsFd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(kCallWordsFd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(kCallWordsFd);
  if (bytes.empty() || bytes.back() != '\0') return std::nullopt;
  std::vector<std::string> words;
  for (std::size_t start = 0; start < bytes.size();) {
    const std::size_t end = bytes.find('\0', start);
    words.emplace_back(bytes, start, end - start);
    start = end + 1;
  }
  return words;
}

}  // namespace tovi::mcp
