// The window registry and the choice of window. Every extension host (one
// per editor window) keeps ~/.local/share/tovi-vscode/windows/<port>.json
// with its port and its server's secret; a command goes to the window named
// by --window, else the entry on TOVI_VSCODE_PORT, else TOVI_VSCODE_WINDOW,
// else the most recently focused live window, else the port file. Nothing
// registered is an error: there is no port to guess, nor a secret.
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
  // Its `secret` member when that is 64 hex characters. Sent, never printed.
  std::optional<std::string> secret;
  std::string file;  // the registry file it came from
  bool operator==(const WindowEntry&) const = default;
};

// One registry file's text; nothing unless it has a non-empty `id`, a
// `port` in 1..65535 and a positive `pid`. A missing or malformed `secret`
// leaves `secret` empty (the entry is listed, not sent to).
std::optional<WindowEntry> windowFromText(std::string_view text);

// Every readable entry of the folder (regular files owned by the effective
// uid), most recently focused first; not checked for life.
std::vector<WindowEntry> readWindows(const std::string& dir);

// What a probe of an entry finds: Live when its pid runs and its port takes
// a connection; Dead when the pid is gone or the port refuses; Silent when
// the port neither takes nor refuses in time. Removes nothing.
enum class EntryState { Live, Dead, Silent };
EntryState probeEntry(const WindowEntry& entry);

// Live as probeEntry says; a dead entry's file is removed unless
// `removeDead` is false (doctor reports it instead).
bool checkLive(const WindowEntry& entry, bool removeDead = true);
std::vector<WindowEntry> liveWindows(const std::string& dir, bool removeDead = true);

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

// Fallback: the port file.
enum class WindowSource { Option, PortVariable, WindowVariable, Registry, Fallback };

struct WindowChoice {
  std::uint16_t port = 0;
  WindowSource source = WindowSource::Fallback;
  std::optional<std::string> id;  // when a registry entry was chosen
  std::optional<std::string> secret;
  std::string file;  // the entry or port file it came from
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
  // False: the choice leaves dead entries' files where they are.
  bool removeDead = true;
};

SelectionInput selectionFromEnvironment(std::optional<std::string> option);

// Throws base::Failure when a selector names no live window (after the
// wait, for TOVI_VSCODE_WINDOW) or several equally, when TOVI_VSCODE_PORT
// names a port no entry (nor the port file) has, and when nothing is
// registered at all.
WindowChoice chooseWindow(const SelectionInput& input);

// Where a choice sends; throws base::Failure when it has no readable secret
// (never a fall-back to another window).
Endpoint endpointOf(const WindowChoice& choice);

std::string windowsDir(const char* homeValue);

// Where the choice's port came from, and the advice that fits it when
// nothing answers there: "\n"-led lines, the advice as "Hint: ...".
std::string unreachableNote(const WindowChoice& choice, const SelectionInput& input);

// "No VS Code window is registered for this user (looked in <HOME>/...)."
// with the hint on how to start one.
std::string noWindowMessage(const char* homeValue);

// The program's transport: the window is chosen on first use and kept for
// the life of the process, so commands that never reach the editor never
// choose (nor wait, nor fail on a selector).
class WindowTransport final : public Transport {
 public:
  explicit WindowTransport(SelectionInput selection) : selection_(std::move(selection)) {}
  const Endpoint& endpoint() override;
  BridgeReply exchange(std::string_view request, int seconds) override;
  std::string unreachableNote() override;

 private:
  SelectionInput selection_;
  std::optional<WindowChoice> choice_;
  std::optional<Endpoint> endpoint_;
};

}  // namespace tovi::bridge
