// The port without the window registry: TOVI_VSCODE_PORT, else the port
// file the extension writes, else the preferred port (windows.h consults the
// registry first). Never fails, never prints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovi::bridge {

// The whole file, or nothing when it is missing, unreadable, not a regular
// file (a FIFO would block) or larger than `maxBytes`.
std::optional<std::string> readSmallFile(const std::string& path, std::size_t maxBytes);

// An environment value as a port: white space around it, an optional "+",
// decimal digits, 0 to 65535.
std::optional<std::uint16_t> parsePortText(std::string_view text);

// The `port` member of the port file's text, wrapped to 16 bits; nothing
// unless it is a non-negative JSON integer in a JSON document.
std::optional<std::uint16_t> portFromFileText(std::string_view text);

// The discovery itself, with the environment handed in (nullptr = unset).
std::uint16_t discoverBridgePort(const char* portValue, const char* homeValue);
std::uint16_t discoverBridgePort();

}  // namespace tovi::bridge
