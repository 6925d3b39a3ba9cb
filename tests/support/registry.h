// The window registry as the extension writes it, for tests that run the
// program against a scripted server: an entry names the port and carries
// the secret every request must then show.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tovi::testing {

// What the scripted server expects and the entries written for it hold.
inline constexpr std::string_view kTestSecret =
    "5ec7e75ec7e75ec7e75ec7e75ec7e75ec7e75ec7e75ec7e75ec7e75ec7e75ec7";

struct EntryFields {
  std::uint16_t port = 0;
  std::string secret = std::string(kTestSecret);  // empty: no `secret` member
  long pid = static_cast<long>(::getpid());        // this test's own: alive
  std::string id = "wtest1";
  std::vector<std::string> folders = {};
  const char* focusedAt = "2026-12-14T10:00:00.000Z";
};

std::string entryText(const EntryFields& fields);

// HOME/.local/share/tovi-vscode/windows/<port>.json, its folders 0700 and
// the file 0600, as the extension makes them. Returns the file's path.
std::filesystem::path writeEntry(const std::filesystem::path& home, const EntryFields& fields);

}  // namespace tovi::testing
