/*
 * Turns a JSON port file under the home directory into a port and an optional secret. readPortFile
 * runs the whole path: readSmallFile loads the bytes, parseFileText parses them once, and
 * portMember and secretMember pick their values from that one document. A missing port drops the
 * whole file, while a bad secret just leaves that field empty.
 */
#include "bridge/discovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "base/home_dir.h"
#include "base/text.h"
#include "base/utf8.h"
#include "bridge/protocol.h"

namespace tovi::bridge {
namespace {

// A port file is a few dozen bytes; anything far larger is not one.
constexpr std::size_t kMaxPortFileBytes = 1 << 20;

}  // namespace

std::optional<std::string> readSmallFile(const std::string& path, std::size_t maxBytes) {
  // O_NONBLOCK lets open return at once on a FIFO without a writer, so the type check below gets
  // its turn.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // Checked through the open descriptor, not the path, so a rename in between cannot swap the file
  // being read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // The sign test must come first, since -1 cast to size_t would wrap. Counting bytes as they
    // arrive bounds a file that grows during the read.
    if (n < 0 || text.size() + static_cast<std::size_t>(n) > maxBytes) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

std::optional<std::uint16_t> parsePortText(std::string_view text) {
  text = base::trim(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Tested after each digit, so value stays below 655360 and cannot overflow however long the
    // text is.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<std::string> secretMember(const nlohmann::json& doc) {
  if (!doc.is_object()) return std::nullopt;
  auto it = doc.find("secret");
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  if (text.size() != kSecretLength) return std::nullopt;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return std::nullopt;
    }
  }
  return text;
}

namespace {

nlohmann::json parseFileText(std::string_view text) {
  // Null is not an object, so the member readers then find nothing, as with malformed JSON.
  if (!base::isValidUtf8(text)) return nullptr;
  return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

std::optional<std::uint16_t> portMember(const nlohmann::json& doc) {
  if (!doc.is_object()) return std::nullopt;
  auto it = doc.find("port");
  if (it == doc.end() || !it->is_number_integer()) return std::nullopt;
  // 70000 wraps to 4464.
  if (it->is_number_unsigned()) return static_cast<std::uint16_t>(it->get<std::uint64_t>() % 65536);
  auto v = it->get<std::int64_t>();
  if (v < 0) return std::nullopt;
  return static_cast<std::uint16_t>(v % 65536);
}

}  // namespace

std::optional<std::uint16_t> portFromFileText(std::string_view text) {
  return portMember(parseFileText(text));
}

std::optional<PortFile> readPortFile(const char* homeValue) {
  PortFile file;
  file.path = base::resolveHomeDir(homeValue) + std::string(kPortFileSuffix);
  auto text = readSmallFile(file.path, kMaxPortFileBytes);
  if (!text) return std::nullopt;
  const nlohmann::json doc = parseFileText(*text);
  auto port = portMember(doc);
  if (!port) return std::nullopt;
  file.port = *port;
  file.secret = secretMember(doc);
  return file;
}

}  // namespace tovi::bridge
