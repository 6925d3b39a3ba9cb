// The window registry and the choice of window. Every extension host (one
// per editor window) keeps ~/.local/share/tovi-vscode/windows/<port>.json;
// a command goes to the window named by --window, else TOVI_VSCODE_PORT,
// else TOVI_VSCODE_WINDOW, else the most recently focused live window, else
// the port file, else the preferred port.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/transport.h"

namespace tovi::bridge {

// Under HOME.
inline constexpr std::string_view kWindowsDirSuffix = "/.local/share/tovi-vscode/windows";
// How long a command run inside a window waits for that window to come back
// from a reload; TOVI_VSCODE_WINDOW_WAIT (seconds) overrides it.
inline constexpr double kWindowWaitSec = 20;

struct WindowEntry {
  std::string id;
  std::uint16_t port = 0;
  long pid = 0;
  std::vector<std::string> folders;
  bool focused = false;
  std::optional<std::string> focusedAt;  // ISO 8601, UTC
  std::string startedAt;
  std::string file;  // the registry file it came from
  bool operator==(const WindowEntry&) const = default;
};

// One registry file's text; nothing unless it has a non-empty `id`, a
// `port` in 1..65535 and a positive `pid`.
std::optional<WindowEntry> windowFromText(std::string_view text);

// Every readable entry of the folder, most recently focused first; not
// checked for life.
std::vector<WindowEntry> readWindows(const std::string& dir);

// Live: its pid runs and its port takes a connection. An entry whose pid
// is gone or whose port refuses is dead, and its file is removed.
bool checkLive(const WindowEntry& entry);
std::vector<WindowEntry> liveWindows(const std::string& dir);

// What a selector names among `windows`: all digits is a port; else a
// window id ("w" and five lowercase letters or digits: never a path); else
// a path (relative to `cwd`): the window with that folder or with the
// longest folder containing it.
struct SelectorMatch {
  std::optional<WindowEntry> window;
  std::vector<std::string> tied;  // ids of windows matching equally
};
SelectorMatch matchSelector(std::string_view selector, const std::vector<WindowEntry>& windows,
                            const std::string& cwd);

// Fallback: the port file, else the preferred port.
enum class WindowSource { Option, PortVariable, WindowVariable, Registry, Fallback };

struct WindowChoice {
  std::uint16_t port = 0;
  WindowSource source = WindowSource::Fallback;
  std::optional<std::string> id;  // when a registry entry was chosen
};

struct SelectionInput {
  std::optional<std::string> option;  // --window
  const char* portValue = nullptr;    // TOVI_VSCODE_PORT
  const char* windowValue = nullptr;  // TOVI_VSCODE_WINDOW
  const char* homeValue = nullptr;    // HOME
  std::string cwd;
  double waitSeconds = kWindowWaitSec;
  // Told once when the command starts waiting for its window.
  std::function<void(std::string_view)> notice;
};

SelectionInput selectionFromEnvironment(std::optional<std::string> option);

// Throws base::Failure when a selector names no live window (after the
// wait, for TOVI_VSCODE_WINDOW) or several equally.
WindowChoice chooseWindow(const SelectionInput& input);

std::string windowsDir(const char* homeValue);

// The program's transport: the window is chosen on first use and kept for
// the life of the process, so commands that never reach the editor never
// choose (nor wait, nor fail on a selector).
class WindowTransport final : public Transport {
 public:
  explicit WindowTransport(SelectionInput selection) : selection_(std::move(selection)) {}
  std::uint16_t port() override;
  BridgeReply exchange(std::string_view request, int seconds) override;

 private:
  SelectionInput selection_;
  std::optional<std::uint16_t> port_;
};

}  // namespace tovi::bridge
