// The files the extension writes for this program, read with care: only a
// regular file owned by this process's effective uid counts (another user
// could have placed one). The port file is the fallback when the window
// registry (windows.h) has no live entry. Never fails, never prints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tovi::bridge {

// The whole file, or nothing when it is missing, unreadable, not a regular
// file (a FIFO would block), not owned by the effective uid or larger than
// `maxBytes`.
std::optional<std::string> readSmallFile(const std::string& path, std::size_t maxBytes);

// An environment value as a port: white space around it, an optional "+",
// decimal digits, 0 to 65535.
std::optional<std::uint16_t> parsePortText(std::string_view text);

// The `secret` member of a registry entry or port file: exactly 64 hex
// characters, else nothing.
std::optional<std::string> secretMember(const nlohmann::json& doc);

// The `port` member of the port file's text, wrapped to 16 bits; nothing
// unless it is a non-negative JSON integer in a JSON document.
std::optional<std::uint16_t> portFromFileText(std::string_view text);

struct PortFile {
  std::string path;
  std::uint16_t port = 0;
  std::optional<std::string> secret;
};
// The port file under HOME, when it can be read and names a port.
std::optional<PortFile> readPortFile(const char* homeValue);

}  // namespace tovi::bridge
