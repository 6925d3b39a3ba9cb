/*
 * Writes a window entry as JSON under a given home folder, in a file named after its port, so a
 * program started with that HOME can look it up. writeEntry() makes the folders, writes the text
 * from entryText(), then sets the file's mode.
 */
#include "support/registry.h"

#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace tovi::testing {

std::string entryText(const EntryFields& f) {
  nlohmann::json j = {{"id", f.id},
                      {"port", f.port},
                      {"pid", f.pid},
                      {"folders", f.folders},
                      {"focused", f.focusedAt != nullptr},
                      {"startedAt", "2026-12-14T09:00:00.000Z"},
                      {"version", "1.1.11"}};
  // A null focusedAt becomes JSON null, in step with "focused" being false above.
  j["focusedAt"] = f.focusedAt ? nlohmann::json(f.focusedAt) : nlohmann::json(nullptr);
  if (!f.secret.empty()) j["secret"] = f.secret;
  return j.dump();
}

std::filesystem::path writeEntry(const std::filesystem::path& home, const EntryFields& fields) {
  namespace fs = std::filesystem;
  const fs::path data = home / ".local/share/tovi-vscode";
  const fs::path dir = data / "windows";
  fs::create_directories(dir);
  for (const fs::path& p : {data, dir}) fs::permissions(p, fs::perms::owner_all);
  const fs::path file = dir / (std::to_string(fields.port) + ".json");
  {
    // Truncating means a second entry for the same port replaces the first.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << entryText(fields);
    if (!out) throw std::runtime_error("writeEntry: cannot write " + file.string());
  }
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  return file;
}

}  // namespace tovi::testing
