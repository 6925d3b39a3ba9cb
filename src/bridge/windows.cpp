/*
 * Chooses the VS Code window that a request should reach and sends the request there. Registry
 * entries are read from a directory of small JSON files, ordered by latest focus and probed for
 * life with a pid check and a connect. The choice goes by the option, then the port variable, the
 * window variable, the registry and last the port file, and is then turned into a port and secret,
 * or a failure with hints. The transport does this on first need and keeps the result for later
 * requests. A probe that connects leaves its connection to the calling thread's next request, so
 * probing and sending belong on one thread.
 */
#include "bridge/windows.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/failure.h"
#include "base/home_dir.h"
#include "base/text.h"
#include "base/utf8.h"
#include "bridge/discovery.h"
#include "bridge/protocol.h"
#include "bridge/transport.h"

namespace tovi::bridge {
namespace {

constexpr std::size_t kMaxEntryBytes = 64 * 1024;
// A live host accepts at once; a hung one must not hold every command up.
constexpr int kConnectLimitMs = 500;
constexpr auto kPollInterval = std::chrono::milliseconds(200);

// Signal 0 delivers nothing and only asks whether the process exists; EPERM means it does but
// belongs to another user. Zero and negative numbers address process groups in kill, hence the
// early return. A reused pid passes as well, so the port is probed afterwards.
bool pidRuns(long pid) {
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Silent covers a timeout as well as a local error, such as no free descriptor. It is kept apart
// from Refuses because only a refusal counts as proof that an entry is dead and its file may go.
enum class PortState { Accepts, Refuses, Silent };

// The socket is non-blocking so that poll, not the kernel's own long connect timeout, bounds the
// wait.
PortState probePort(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return PortState::Silent;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  PortState state = PortState::Silent;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    state = PortState::Accepts;
  } else if (errno == ECONNREFUSED) {
    state = PortState::Refuses;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    // A timeout (0) or an interrupted poll (-1) leaves the state Silent, which deletes nothing.
    if (::poll(&p, 1, kConnectLimitMs) == 1) {
      // A failed connect makes the socket writable too, so only SO_ERROR tells success from
      // refusal.
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      state = err == 0 ? PortState::Accepts : err == ECONNREFUSED ? PortState::Refuses : PortState::Silent;
    }
  }
  // The window's request usually follows at once, to this port.
  if (state == PortState::Accepts) {
    // The descriptor now belongs to keepConnection, so it must not be closed here. One connection
    // is kept per thread: probing several live windows leaves just the last one.
    keepConnection(port, fd);
  } else {
    ::close(fd);
  }
  return state;
}

// Removes the file unless it has meanwhile been rewritten by another host.
void removeDeadEntry(const WindowEntry& dead) {
  // The file is read again because the probe took time: a host that restarted may have written a
  // new pid or port under the same name, and that entry must stay.
  auto text = readSmallFile(dead.file, kMaxEntryBytes);
  if (!text) return;
  auto now = windowFromText(*text);
  if (now && now->pid == dead.pid && now->port == dead.port) ::unlink(dead.file.c_str());
}

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The extension's ids: "w" and five lowercase letters or digits. One of that
// shape is never read as a path (write ./NAME for such a folder).
bool hasIdShape(std::string_view s) {
  // "w1a2b" plus one more letter or digit fits, but so does a folder called "webapp", which
  // therefore needs "./webapp".
  return s.size() == 6 && s[0] == 'w' && std::all_of(s.begin() + 1, s.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
         });
}

// Works on the text alone: the path need not exist and symbolic links are not followed. With cwd
// "/home/u", "src/../lib/" becomes "/home/u/lib". Trailing slashes go so that folderContains can
// compare exactly; "/" itself stays.
std::string normalPath(std::string_view text, const std::string& cwd) {
  std::filesystem::path p{std::string(text)};
  if (p.is_relative()) p = std::filesystem::path(cwd) / p;
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Both paths must come from normalPath. The slash test keeps "/a/b" from containing "/a/bc"; the
// index is in range because a path that starts with the folder and differs from it is longer. "/"
// needs its own case, as it already ends in the slash.
bool folderContains(const std::string& folder, const std::string& path) {
  if (folder == "/") return true;
  return path == folder || (path.starts_with(folder) && path[folder.size()] == '/');
}

std::string selectorText(std::string_view selector) {
  return "'" + base::toValidUtf8(selector) + "'";
}

std::string secondsText(double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", seconds);
  return buf;
}

const std::string kListHint = "Hint: Run tovi-vscode windows to list the open windows.";

// Where a selector came from, and the advice that fits it.
std::string selectorSource(WindowSource source) {
  // pickOrFail is reached with the window variable or the option as source, so everything else
  // here reads as --window.
  if (source == WindowSource::WindowVariable) {
    return "\nThe selector comes from TOVI_VSCODE_WINDOW (the window this terminal belongs to).\n" +
           kListHint + "\nHint: Unset TOVI_VSCODE_WINDOW to reach the window you looked at last.";
  }
  return "\nThe selector comes from --window.\n" + kListHint;
}

// Ties are tested first because matchSelector leaves the window empty for them, and they would
// otherwise be reported as no match.
WindowEntry pickOrFail(std::string_view selector, const SelectorMatch& m, WindowSource source) {
  if (!m.tied.empty()) {
    throw base::Failure("Several VS Code windows match " + selectorText(selector) +
                        " equally: " + base::join(m.tied, ", ") +
                        ".\nHint: Name one with --window ID; tovi-vscode windows lists them.");
  }
  if (!m.window) {
    throw base::Failure("No live VS Code window matches " + selectorText(selector) + "." +
                        selectorSource(source));
  }
  return *m.window;
}

// The secret may still be absent here; endpointOf rejects such a choice before anything is sent.
WindowChoice chosen(const WindowEntry& w, WindowSource source) {
  return WindowChoice{w.port, source, w.id, w.secret, w.file};
}

// TOVI_VSCODE_PORT names a port; the entry on it (else the port file, when
// it names that port) gives the secret. Life is not checked: a window gone
// fails to connect, and a stranger on its port fails the owner check.
WindowChoice onPort(std::uint16_t port, const SelectionInput& in, const std::string& dir) {
  // If two entries name the same port, the one focused last wins, by the order of readWindows.
  for (const auto& w : readWindows(dir)) {
    if (w.port == port) return chosen(w, WindowSource::PortVariable);
  }
  // A port file naming another port is passed over, since its secret belongs to that other port.
  if (auto file = readPortFile(in.homeValue); file && file->port == port) {
    return WindowChoice{port, WindowSource::PortVariable, {}, file->secret, file->path};
  }
  throw base::Failure("No VS Code window on port " + std::to_string(port) +
                      " is registered for this user (looked in " + dir +
                      ").\nHint: The window on that port may have ended; unset TOVI_VSCODE_PORT "
                      "(then tovi-vscode windows lists the open windows).");
}

// A selector from TOVI_VSCODE_WINDOW names the window the caller runs in.
// While that window reloads it is missing from the registry: wait for it
// rather than reach another one.
WindowChoice waitForWindow(const std::string& selector, const SelectionInput& in,
                           const std::string& dir) {
  auto match = matchSelector(selector, liveWindows(dir, in.removeDead), in.cwd);
  // Only an id is worth waiting for. A path, a port or a tie goes straight to pickOrFail, as does
  // a wait of 0 seconds.
  if (!match.window && match.tied.empty() && hasIdShape(selector) && in.waitSeconds > 0) {
    if (in.notice) {
      in.notice("Waiting up to " + secondsText(in.waitSeconds) + " s for VS Code window " +
                selectorText(selector) + " to come back (TOVI_VSCODE_WINDOW)...\n");
    }
    // The steady clock keeps a change of the system time from stretching or cutting the wait. The
    // deadline is checked between polls, so the last sleep and its probes can run a little past
    // it.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration<double>(in.waitSeconds);
    // An interrupted call (mcp's cancel) stops waiting.
    while (!match.window && match.tied.empty() && std::chrono::steady_clock::now() < deadline &&
           !interrupted()) {
      std::this_thread::sleep_for(kPollInterval);
      // The whole registry is read and probed anew each time, since the returning window may have
      // a new port and pid.
      match = matchSelector(selector, liveWindows(dir, in.removeDead), in.cwd);
    }
    if (!match.window && match.tied.empty()) {
      throw base::Failure("VS Code window " + selectorText(selector) + " did not come back within " +
                          secondsText(in.waitSeconds) + " s." +
                          selectorSource(WindowSource::WindowVariable));
    }
  }
  return chosen(pickOrFail(selector, match, WindowSource::WindowVariable), WindowSource::WindowVariable);
}

}  // namespace

// Id, port and pid are required, and a bad one voids the entry; the other members are optional and
// ignored when of the wrong type. The result has no file path yet: readWindows fills it in.
std::optional<WindowEntry> windowFromText(std::string_view text) {
  if (!base::isValidUtf8(text)) return std::nullopt;
  // With exceptions off, malformed text gives a discarded value, which is not an object and so
  // fails the next test.
  auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return std::nullopt;
  WindowEntry w;
  auto id = doc.find("id");
  auto port = doc.find("port");
  auto pid = doc.find("pid");
  if (id == doc.end() || !id->is_string() || id->get<std::string>().empty()) return std::nullopt;
  if (port == doc.end() || !port->is_number_integer()) return std::nullopt;
  if (pid == doc.end() || !pid->is_number_integer()) return std::nullopt;
  // The range is checked on 64 bits before narrowing: 65616 would otherwise wrap to port 80. The
  // pid limit is the largest a 32-bit signed number holds.
  const auto portValue = port->get<std::int64_t>();
  const auto pidValue = pid->get<std::int64_t>();
  if (portValue < 1 || portValue > 65535 || pidValue < 1 || pidValue > 0x7fffffff) return std::nullopt;
  w.id = id->get<std::string>();
  w.port = static_cast<std::uint16_t>(portValue);
  w.pid = static_cast<long>(pidValue);
  if (auto f = doc.find("folders"); f != doc.end() && f->is_array()) {
    for (const auto& folder : *f) {
      if (folder.is_string()) w.folders.push_back(folder.get<std::string>());
    }
  }
  if (auto f = doc.find("focused"); f != doc.end() && f->is_boolean()) w.focused = f->get<bool>();
  if (auto f = doc.find("focusedAt"); f != doc.end() && f->is_string()) w.focusedAt = f->get<std::string>();
  if (auto f = doc.find("startedAt"); f != doc.end() && f->is_string()) w.startedAt = f->get<std::string>();
  w.secret = secretMember(doc);
  return w;
}

// Entries come back whether or not their windows still run. A missing directory gives an empty
// list, and a file that is unreadable or malformed is skipped without spoiling the rest.
std::vector<WindowEntry> readWindows(const std::string& dir) {
  std::vector<WindowEntry> windows;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return windows;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    // Hidden names are a writer's temporary files.
    if (name.starts_with('.') || !name.ends_with(".json")) continue;
    const std::string path = dir + "/" + std::string(name);
    auto text = readSmallFile(path, kMaxEntryBytes);
    if (!text) continue;
    if (auto w = windowFromText(*text)) {
      // removeDeadEntry and the failure messages need to know which file the entry came from.
      w->file = path;
      windows.push_back(std::move(*w));
    }
  }
  ::closedir(d);
  // ISO times of one clock order as text; never focused comes last.
  std::sort(windows.begin(), windows.end(), [](const WindowEntry& a, const WindowEntry& b) {
    // Equal focus times fall to the window marked focused, then the later start, then the lower
    // port, rather than to readdir's unspecified order. chooseWindow relies on the best candidate
    // being first.
    const std::string fa = a.focusedAt.value_or(""), fb = b.focusedAt.value_or("");
    if (fa != fb) return fa > fb;
    if (a.focused != b.focused) return a.focused;
    if (a.startedAt != b.startedAt) return a.startedAt > b.startedAt;
    return a.port < b.port;
  });
  return windows;
}

// A pid that is gone settles it without a connect, even if another program now answers on the
// port. A running pid whose port refuses is dead too, while a hung host is Silent and keeps its
// file.
EntryState probeEntry(const WindowEntry& entry) {
  PortState state = pidRuns(entry.pid) ? probePort(entry.port) : PortState::Refuses;
  if (state == PortState::Accepts) return EntryState::Live;
  return state == PortState::Refuses ? EntryState::Dead : EntryState::Silent;
}

bool checkLive(const WindowEntry& entry, bool removeDead) {
  const EntryState state = probeEntry(entry);
  if (state == EntryState::Dead && removeDead) removeDeadEntry(entry);
  return state == EntryState::Live;
}

// Probes run one after another, so each silent window can add the full connect limit: three of
// them take about 1.5 s. The order of readWindows is kept.
std::vector<WindowEntry> liveWindows(const std::string& dir, bool removeDead) {
  std::vector<WindowEntry> live;
  for (auto& w : readWindows(dir)) {
    if (checkLive(w, removeDead)) live.push_back(std::move(w));
  }
  return live;
}

// Reads the selector as a port, then an exact id, then a path, where the window with the deepest
// containing folder wins. On return either the window is set, or tied holds the ids, or both are
// empty for no match.
SelectorMatch matchSelector(std::string_view selector, const std::vector<WindowEntry>& windows,
                            const std::string& cwd) {
  SelectorMatch m;
  if (selector.empty()) return m;
  if (allDigits(selector)) {
    // Digits are always taken as a port, with no second try as a path: a folder named "123" must
    // be written "./123".
    const auto port = parsePortText(selector);
    for (const auto& w : windows) {
      if (port && w.port == *port) {
        m.window = w;
        break;
      }
    }
    return m;
  }
  for (const auto& w : windows) {
    if (w.id == selector) {
      m.window = w;
      return m;
    }
  }
  if (hasIdShape(selector)) return m;
  const std::string path = normalPath(selector, cwd);
  std::size_t best = 0;
  for (const auto& w : windows) {
    // A window counts by its deepest matching folder, so nested folders in one window cannot tie
    // with each other.
    std::size_t longest = 0;
    bool any = false;
    for (const auto& folder : w.folders) {
      // Registry folders are resolved against the root, so that the caller's directory cannot
      // change what an entry means.
      const std::string f = normalPath(folder, "/");
      if (folderContains(f, path)) {
        any = true;
        longest = std::max(longest, f.size());
      }
    }
    if (!any) continue;
    // For "/home/u/app/src", a window on "/home/u" scores 7 and one on "/home/u/app" scores 11 and
    // replaces it. A second window on "/home/u/app" then ties at 11. A deeper match voids any tie
    // among shallower ones.
    if (!m.window || longest > best) {
      m.window = w;
      m.tied.clear();
      best = longest;
    } else if (longest == best) {
      // The first tie must also list the window that held the lead until now.
      if (m.tied.empty()) m.tied.push_back(m.window->id);
      m.tied.push_back(w.id);
    }
  }
  // Clearing the window keeps a caller from taking the first of several equals.
  if (!m.tied.empty()) m.window.reset();
  std::sort(m.tied.begin(), m.tied.end());
  return m;
}

std::string windowsDir(const char* homeValue) {
  return base::resolveHomeDir(homeValue) + std::string(kWindowsDirSuffix);
}

// The variables are held as getenv's own pointers, so the environment must not be changed while
// the result is in use.
SelectionInput selectionFromEnvironment(std::optional<std::string> option) {
  SelectionInput in;
  in.option = std::move(option);
  in.portValue = std::getenv("TOVI_VSCODE_PORT");
  in.windowValue = std::getenv("TOVI_VSCODE_WINDOW");
  in.homeValue = std::getenv("HOME");
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  // When the current directory cannot be read, for instance because it was deleted, relative
  // selectors resolve against the root.
  in.cwd = ec ? std::string("/") : cwd.string();
  if (const char* wait = std::getenv("TOVI_VSCODE_WINDOW_WAIT")) {
    char* end = nullptr;
    double seconds = std::strtod(wait, &end);
    // The whole text must be a number: "10s" stops at the "s" and is ignored, and "nan" fails the
    // comparisons. An ignored value leaves the default wait; 0 turns waiting off.
    if (end != wait && *end == '\0' && seconds >= 0 && seconds <= 3600) in.waitSeconds = seconds;
  }
  return in;
}

// The first source that is set decides, and its failure throws instead of trying the next, so a
// request never lands in a window other than the one named. The exception is a port variable that
// does not parse, which is passed over.
WindowChoice chooseWindow(const SelectionInput& in) {
  const std::string dir = windowsDir(in.homeValue);
  if (in.option) {
    return chosen(pickOrFail(*in.option, matchSelector(*in.option, liveWindows(dir, in.removeDead), in.cwd),
                             WindowSource::Option),
                  WindowSource::Option);
  }
  if (in.portValue != nullptr && base::isValidUtf8(in.portValue)) {
    if (auto port = parsePortText(in.portValue)) return onPort(*port, in, dir);
  }
  if (in.windowValue != nullptr && *in.windowValue != '\0') {
    return waitForWindow(in.windowValue, in, dir);
  }
  for (const auto& w : readWindows(dir)) {
    // Stopping at the first live entry saves further probes and leaves the kept connection
    // pointing at the window chosen.
    if (checkLive(w, in.removeDead)) return chosen(w, WindowSource::Registry);
  }
  // The port file is not probed; if nothing listens there, the exchange reports it as unreachable.
  if (auto file = readPortFile(in.homeValue)) {
    return WindowChoice{file->port, WindowSource::Fallback, {}, file->secret, file->path};
  }
  throw base::Failure(noWindowMessage(in.homeValue));
}

Endpoint endpointOf(const WindowChoice& choice) {
  if (choice.secret) return Endpoint{choice.port, *choice.secret};
  // The id is missing just for choices made from the port file, which names no window.
  const std::string what = choice.id ? "VS Code window " + selectorText(*choice.id) : "The port file";
  throw base::Failure(what + " on port " + std::to_string(choice.port) +
                      " has no readable secret in " + choice.file +
                      "; nothing was sent.\nHint: Its extension may be older than this program: "
                      "run tovi-vscode install, then reload that VS Code window.");
}

std::string noWindowMessage(const char* homeValue) {
  return "No VS Code window is registered for this user (looked in " +
         base::resolveHomeDir(homeValue) + std::string(kDataDirSuffix) +
         ").\nHint: Open VS Code (or code-server) with the tovi-vscode extension installed; to "
         "install it, run tovi-vscode install in a terminal of the editor, then reload the window.";
}

// The text starts with a line break because it is appended to a failure message. The id carries
// its own leading blank, so the sentence still reads well without one.
std::string unreachableNote(const WindowChoice& choice, const SelectionInput& input) {
  const std::string port = std::to_string(choice.port);
  const std::string id = choice.id ? " " + selectorText(*choice.id) : std::string();
  const std::string list = "tovi-vscode windows lists the open windows";
  switch (choice.source) {
    case WindowSource::Option:
      return "\nThe port is that of window" + id + ", chosen by --window " +
             selectorText(input.option.value_or("")) + ".\nHint: That window may have ended or be reloading; " +
             list + ".";
    case WindowSource::PortVariable:
      return "\nThe port comes from TOVI_VSCODE_PORT=" + port +
             ".\nHint: The window on that port may have ended; unset TOVI_VSCODE_PORT to reach the "
             "window you looked at last (" + list + ").";
    case WindowSource::WindowVariable:
      return "\nThe port is that of window" + id + ", named by TOVI_VSCODE_WINDOW (the window this "
             "terminal belongs to).\nHint: That window may be reloading; try again in a moment, or "
             "unset TOVI_VSCODE_WINDOW (" + list + ").";
    case WindowSource::Registry:
      return "\nThe port is that of window" + id + ", the one focused last (registry entry " +
             choice.file + ").\nHint: Its extension may be reloading or stuck; reload that VS Code "
             "window and try again.";
    case WindowSource::Fallback:
      return "\nThe port comes from the port file " + choice.file +
             "; no window of the registry is live.\nHint: The editor that wrote it may have ended; "
             "open or reload VS Code (" + list + ").";
  }
  return {};
}

// The window is chosen once, so later requests stay with it even if the focus moves. Both steps
// may throw base::Failure; the endpoint then stays unset and the next call chooses again.
const Endpoint& WindowTransport::endpoint() {
  if (!endpoint_) {
    choice_ = chooseWindow(selection_);
    endpoint_ = endpointOf(*choice_);
  }
  return *endpoint_;
}

BridgeReply WindowTransport::exchange(std::string_view request, int seconds) {
  BridgeReply reply = exchangeWith(endpoint().port, request, seconds);
  // Only a failed connect gets the note: in the other cases something did listen on the port, and
  // the reply already explains itself.
  if (reply.problem == Problem::Unreachable) reply.failure += unreachableNote();
  return reply;
}

std::string WindowTransport::unreachableNote() {
  // The qualifier is needed because the member's name hides the free function. Before a window has
  // been chosen there is nothing to tell.
  return choice_ ? bridge::unreachableNote(*choice_, selection_) : std::string();
}

}  // namespace tovi::bridge
