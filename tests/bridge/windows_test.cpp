/*
 * Checks how a command settles on one VS Code window and gets the port and secret to reach it.
 * Tests write JSON entries and a port file under a temporary home, pass the option and variable
 * values in a SelectionInput, and compare the chosen port, source and secret or the start of the
 * failure text. Parsing and selector matching are tested first on plain values, then the whole
 * choice, which also looks at pids and ports; hence the real listeners and this process's own pid.
 * The files must be in place before a choice is made, because choosing reads them and removes dead
 * entries.
 */
#include "bridge/windows.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "base/failure.h"
#include "support/run_program.h"

namespace tovi::bridge {
namespace {

using testing::TempDir;

// A pid that runs (this test's own) and one that cannot.
const long kAlive = static_cast<long>(::getpid());
// 2147483632 still fits a 32-bit pid but lies far above the 4194304 that Linux allows at most, so
// no process can have it.
constexpr long kDead = 0x7ffffff0;

// A loopback port that takes connections while the object lives.
class Listener {
 public:
  // Binds to port 0 so that the system picks a free port, and reads it back for port(). Nothing
  // calls accept: the kernel completes connections into the backlog, which is enough for a check
  // that only connects.
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  // Once this has run, the port refuses connections, which is how a test makes a window whose
  // server is gone.
  ~Listener() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Each window's secret: its id's letter, 64 times.
std::string secretOf(const std::string& id) {
  // "waaaaa" gives 64 times 'a'. Only ids with a to f in second place give a secret that passes as
  // hex, so a test that asks for the endpoint needs such an id; "wlive1" would not do. An id
  // shorter than two characters makes at() throw.
  return std::string(64, id.at(1));
}

// Builds the JSON of one registry entry. A null focusedAt makes a window that was never focused,
// and a missing secret leaves the key out altogether instead of writing null.
std::string entryText(const std::string& id, std::uint16_t port, long pid,
                      const std::vector<std::string>& folders, const char* focusedAt,
                      const std::optional<std::string>& secret) {
  nlohmann::json j = {{"id", id},     {"port", port},       {"pid", pid},
                      {"folders", folders}, {"focused", focusedAt != nullptr},
                      {"startedAt", "2026-12-14T09:00:00.000Z"}, {"version", "1.1.11"}};
  // Both arms are made json values so that the conditional has one type; a null pointer becomes
  // JSON null and the key stays present.
  j["focusedAt"] = focusedAt ? nlohmann::json(focusedAt) : nlohmann::json(nullptr);
  if (secret) j["secret"] = *secret;
  return j.dump();
}

TEST(WindowFromText, Table) {
  struct Case {
    std::string text;
    bool ok;
  };
  // The first two rows show that id, port and pid are enough and that more fields do no harm. Each
  // later row breaks one rule: ports run from 1 to 65535 and must be numbers, the pid must be
  // above 0, the top level must be an object, and the text must be valid UTF-8.
  const Case cases[] = {
      {R"({"id":"wabc12","port":8821,"pid":5})", true},
      {R"({"id":"wabc12","port":8821,"pid":5,"folders":["/a",3],"focused":true,"focusedAt":"x"})", true},
      {R"({"id":"","port":8821,"pid":5})", false},
      {R"({"port":8821,"pid":5})", false},
      {R"({"id":"wabc12","port":0,"pid":5})", false},
      {R"({"id":"wabc12","port":65536,"pid":5})", false},
      {R"({"id":"wabc12","port":"8821","pid":5})", false},
      {R"({"id":"wabc12","port":8821,"pid":0})", false},
      {R"({"id":"wabc12","port":8821})", false},
      {R"([1])", false},
      {"{\"id\":\"w\xff\",\"port\":8821,\"pid\":5}", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(windowFromText(c.text).has_value(), c.ok) << c.text;
  auto w = windowFromText(R"({"id":"wabc12","port":8821,"pid":5,"folders":["/a",3],"focused":true})");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->folders, std::vector<std::string>{"/a"});  // a non-text folder is skipped
  EXPECT_TRUE(w->focused);
  // focused and focusedAt are read independently: the flag is set here while the time stays
  // absent.
  EXPECT_FALSE(w->focusedAt);
}

TEST(MatchSelector, Table) {
  // Only the three fields that matching works on are set; whether a window lives is not its
  // concern.
  auto window = [](std::string id, std::uint16_t port, std::vector<std::string> folders) {
    WindowEntry w;
    w.id = std::move(id);
    w.port = port;
    w.folders = std::move(folders);
    return w;
  };
  // The folders are chosen to collide: wbbbbb lies inside waaaaa and has a trailing slash, wccccc
  // and wddddd share /work/c, and weeeee has no folder, so only its port or id can name it.
  const std::vector<WindowEntry> windows = {
      window("waaaaa", 9001, {"/work/a"}),
      window("wbbbbb", 9002, {"/work/a/b/"}),
      window("wccccc", 9003, {"/work/c", "/work/d"}),
      window("wddddd", 9004, {"/work/c"}),
      window("weeeee", 9005, {}),
  };
  struct Case {
    std::string selector;
    std::string cwd;
    std::string id;                 // empty: no single match
    std::vector<std::string> tied;  // the ids listed for a tie
  };
  // Digits are read as a port number, so "09002" is 9002, and a number without a window does not
  // go on to be tried as a path. Other text is resolved against cwd first: "../a" in /work/c
  // becomes /work/a. /work/a/b/c lies in the folders of both waaaaa and wbbbbb and goes to the
  // longer one, while /work/c/x finds two folders of equal length and is a tie.
  const Case cases[] = {
      {"9002", "/", "wbbbbb", {}},
      {"09002", "/", "wbbbbb", {}},
      {"9999", "/", "", {}},
      {"99999999", "/", "", {}},
      {"weeeee", "/", "weeeee", {}},
      {"/work/a", "/", "waaaaa", {}},
      {"/work/a/x/y.txt", "/", "waaaaa", {}},
      {"/work/a/b", "/", "wbbbbb", {}},  // the longest folder wins
      {"/work/a/b/c", "/", "wbbbbb", {}},
      {"b/c", "/work/a", "wbbbbb", {}},
      {".", "/work/a/b", "wbbbbb", {}},
      {"../a", "/work/c", "waaaaa", {}},
      {"/work/a/../d/", "/", "wccccc", {}},
      {"/work/ab", "/", "", {}},  // a prefix that is not a folder
      {"/work", "/", "", {}},
      {"/work/c/x", "/", "", {"wccccc", "wddddd"}},
      // Shaped like an id: never read as a path, even inside a folder.
      {"wzzzzz", "/work/a", "", {}},
      {"", "/work/a", "", {}},
  };
  for (const auto& c : cases) {
    auto m = matchSelector(c.selector, windows, c.cwd);
    // The window is absent both for no match and for a tie; the list of tied ids tells the two
    // apart.
    EXPECT_EQ(m.window ? m.window->id : "", c.id) << c.selector << " in " << c.cwd;
    EXPECT_EQ(m.tied, c.tied) << c.selector;
  }
}

// Each test gets its own home directory and three listening ports, so entries written or pruned in
// one test cannot reach another.
class Choice : public ::testing::Test {
 protected:
  // The short form gives the entry the secret derived from its id, so a test can tell from the
  // secret alone which window was chosen.
  void entry(const std::string& id, std::uint16_t port, long pid, const std::vector<std::string>& folders,
             const char* focusedAt) {
    entry(id, port, pid, folders, focusedAt, secretOf(id));
  }
  void entry(const std::string& id, std::uint16_t port, long pid, const std::vector<std::string>& folders,
             const char* focusedAt, const std::optional<std::string>& secret) {
    // The file is named after the port, so a second entry for the same port replaces the first.
    home_.write(".local/share/tovi-vscode/windows/" + std::to_string(port) + ".json",
                entryText(id, port, pid, folders, focusedAt, secret));
  }
  std::filesystem::path entryFile(std::uint16_t port) const {
    return home_.path() / (".local/share/tovi-vscode/windows/" + std::to_string(port) + ".json");
  }
  // The base every test starts from, with no option or variable value set by it. With a wait of 0
  // a window that is not there fails at once, and a relative selector such as "nowhere" is
  // resolved from the root.
  SelectionInput input() const {
    SelectionInput in;
    in.homeValue = home_.path().c_str();
    in.cwd = "/";
    in.waitSeconds = 0;
    return in;
  }
  TempDir home_;
  // All three are open together, which guarantees different ports and so different entry files.
  Listener a_, b_, c_;
};

// Each source beats the ones after it.
TEST_F(Choice, OrderOfSources) {
  // The port file is there throughout, yet no row expects 8830: it must not count while a
  // registered window lives.
  home_.write(".local/share/tovi-vscode/port.json", R"({"port":8830})");
  entry("waaaaa", a_.port(), kAlive, {"/work/a"}, "2026-12-14T10:00:05.000Z");
  entry("wbbbbb", b_.port(), kAlive, {"/work/b"}, "2026-12-14T10:00:01.000Z");
  entry("wccccc", c_.port(), kAlive, {"/work/c"}, nullptr);

  struct Case {
    std::optional<std::string> option;
    const char* portValue;
    const char* windowValue;
    std::uint16_t port;
    WindowSource source;
  };
  const std::string bPort = std::to_string(b_.port());
  const std::string cPort = std::to_string(c_.port());
  // In the first four rows the values point to different windows or are unusable, so a wrong order
  // shows up as a wrong port. "junk" is no port number, so the window variable decides. With
  // nothing usable set, a_ wins because 10:00:05 is later than b_'s 10:00:01 and c_ was never
  // focused.
  const Case cases[] = {
      {"/work/c", bPort.c_str(), "wbbbbb", c_.port(), WindowSource::Option},
      {bPort, cPort.c_str(), nullptr, b_.port(), WindowSource::Option},
      {std::nullopt, cPort.c_str(), "wbbbbb", c_.port(), WindowSource::PortVariable},
      {std::nullopt, "junk", "wccccc", c_.port(), WindowSource::WindowVariable},
      {std::nullopt, nullptr, "wbbbbb", b_.port(), WindowSource::WindowVariable},
      {std::nullopt, nullptr, "", a_.port(), WindowSource::Registry},  // empty: unset
      {std::nullopt, nullptr, nullptr, a_.port(), WindowSource::Registry},
  };
  for (const auto& c : cases) {
    SelectionInput in = input();
    in.option = c.option;
    in.portValue = c.portValue;
    in.windowValue = c.windowValue;
    const WindowChoice choice = chooseWindow(in);
    EXPECT_EQ(choice.port, c.port) << c.option.value_or("-") << " " << (c.windowValue ? c.windowValue : "-");
    EXPECT_EQ(choice.source, c.source);
    // The secret is the chosen window's own.
    ASSERT_TRUE(choice.id);
    EXPECT_EQ(endpointOf(choice).secret, secretOf(*choice.id));
  }
}

TEST_F(Choice, DeadEntriesArePrunedAndThePortFileFollows) {
  // Declared outside the block because the number is still needed after the listener has closed.
  std::uint16_t gonePort = 0;
  {
    Listener gone;  // its port refuses once this closes
    gonePort = gone.port();
    // This entry has a running pid and the latest focus time, so it would win if the refused port
    // were not noticed.
    entry("wgone1", gonePort, kAlive, {}, "2026-12-14T10:00:09.000Z");
  }
  // The opposite case: the port answers but the pid does not run. Neither check alone would remove
  // both entries.
  entry("wdead1", a_.port(), kDead, {}, "2026-12-14T10:00:08.000Z");
  entry("wlive1", b_.port(), kAlive, {}, "2026-12-14T10:00:01.000Z");
  // The choice itself does the pruning, so it has to come before the checks on the files.
  EXPECT_EQ(chooseWindow(input()).port, b_.port());
  EXPECT_FALSE(std::filesystem::exists(entryFile(gonePort)));
  EXPECT_FALSE(std::filesystem::exists(entryFile(a_.port())));  // its pid is gone
  EXPECT_TRUE(std::filesystem::exists(entryFile(b_.port())));
  auto live = liveWindows((home_.path() / ".local/share/tovi-vscode/windows").string());
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].id, "wlive1");

  // With the last entry gone, the port file is the only source left, and its port is returned
  // although no listener of this test stands behind it.
  std::filesystem::remove(entryFile(b_.port()));
  home_.write(".local/share/tovi-vscode/port.json", R"({"port":8830})");
  const WindowChoice fallback = chooseWindow(input());
  EXPECT_EQ(fallback.port, 8830);
  EXPECT_EQ(fallback.source, WindowSource::Fallback);
}

TEST_F(Choice, SelectorErrors) {
  // Both windows have the same folder, so a path inside it cannot decide between them and the
  // message must list both ids.
  entry("waaaaa", a_.port(), kAlive, {"/work/x"}, nullptr);
  entry("wbbbbb", b_.port(), kAlive, {"/work/x"}, nullptr);
  struct Case {
    std::optional<std::string> option;
    const char* windowValue;
    std::string message;
  };
  // Each message is only the start of the real one. The rows that spell out more also check the
  // line that tells whether the option or the variable gave the selector.
  const Case cases[] = {
      {"nowhere", nullptr,
       "No live VS Code window matches 'nowhere'.\nThe selector comes from --window.\nHint: Run "
       "tovi-vscode windows"},
      {"65000", nullptr, "No live VS Code window matches '65000'."},
      {"wzzzzz", nullptr, "No live VS Code window matches 'wzzzzz'."},
      {"", nullptr, "No live VS Code window matches ''."},
      {"/work/x/y", nullptr, "Several VS Code windows match '/work/x/y' equally: waaaaa, wbbbbb."},
      {std::nullopt, "wzzzzz",
       "No live VS Code window matches 'wzzzzz'.\nThe selector comes from TOVI_VSCODE_WINDOW"},
      {std::nullopt, "/elsewhere", "No live VS Code window matches '/elsewhere'."},
  };
  // The wait stays at 0 here, so even an id from the variable gets the plain "No live" message and
  // not the one about a window that did not come back.
  for (const auto& c : cases) {
    SelectionInput in = input();
    in.option = c.option;
    in.windowValue = c.windowValue;
    try {
      chooseWindow(in);
      ADD_FAILURE() << "no failure for " << c.option.value_or(c.windowValue ? c.windowValue : "");
    } catch (const base::Failure& f) {
      EXPECT_TRUE(std::string(f.what()).starts_with(c.message)) << f.what();
    }
  }
}

// A command run inside a window that is reloading waits for it, and never
// reaches the focused window meanwhile.
TEST_F(Choice, WindowVariableWaitsForItsWindow) {
  // A live and focused window is present all along, so giving up on the named one too early would
  // show up as a_'s port.
  entry("waaaaa", a_.port(), kAlive, {}, "2026-12-14T10:00:05.000Z");
  SelectionInput in = input();
  in.windowValue = "wbbbbb";
  in.waitSeconds = 10;
  std::vector<std::string> notices;
  in.notice = [&](std::string_view line) { notices.emplace_back(line); };
  // The entry appears after 400 ms: late enough that the first look should miss it and the notice
  // is printed, and far inside the 10 s. The thread uses the fixture's home and listener, so it is
  // joined before the test goes on.
  std::thread back([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    entry("wbbbbb", b_.port(), kAlive, {}, nullptr);
  });
  const WindowChoice choice = chooseWindow(in);
  back.join();
  EXPECT_EQ(choice.port, b_.port());
  // However often the registry is looked at while waiting, the user is told once.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0],
            "Waiting up to 10 s for VS Code window 'wbbbbb' to come back (TOVI_VSCODE_WINDOW)...\n");

  // c_ listens but has no entry, so this wait has to run out; an open port alone does not make a
  // window.
  in.windowValue = "wccccc";
  in.waitSeconds = 0.3;
  notices.clear();
  try {
    chooseWindow(in);
    ADD_FAILURE() << "reached another window";
  } catch (const base::Failure& f) {
    EXPECT_TRUE(std::string(f.what()).starts_with("VS Code window 'wccccc' did not come back within 0.3 s."))
        << f.what();
  }
  // The list was cleared before this call, so the single line is from the wait that failed.
  EXPECT_EQ(notices.size(), 1u);
}

// Where the secret comes from, and every way there is none to send: the
// outcome is the endpoint, or the start of the failure ("<home>" stands for
// the case's HOME).
TEST(Secret, ComesWithTheChosenWindowOrTheChoiceFails) {
  // Only root may give a file to another user. Without it those rows are left out one by one in
  // the loop, and the others still run.
  const bool root = ::geteuid() == 0;
  if (!root) std::printf("[ SKIPPED  ] rows with files of another user need root to make\n");
  Listener a, b;
  const std::string aPort = std::to_string(a.port()), bPort = std::to_string(b.port());
  // 64 hex digits, the form that the rows with a bad secret depart from: one digit short, or with
  // 'g' in place of a hex digit.
  const std::string good(64, 'e');
  const std::string dir = ".local/share/tovi-vscode/windows/";
  const std::string portFile = ".local/share/tovi-vscode/port.json";
  // Returns path and text instead of writing them, because each row gets a home of its own that
  // does not exist yet while the table is built.
  auto entry = [&](const std::string& id, std::uint16_t port, long pid, const char* focusedAt,
                   const std::optional<std::string>& secret) {
    return std::pair{dir + std::to_string(port) + ".json",
                     entryText(id, port, pid, {}, focusedAt, secret)};
  };
  using Files = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    Files files;
    const char* portValue;
    std::optional<Endpoint> endpoint;
    std::string failure;
    std::vector<std::string> othersFiles = {};  // chowned to 65534 (root only)
  };
  // The expected text names the window, its port and the file looked in, and says that nothing was
  // sent. Several rows share it, since a missing and a malformed secret are reported alike.
  const std::string noSecretA = "VS Code window 'waaaaa' on port " + aPort +
                                " has no readable secret in <home>/" + dir + aPort +
                                ".json; nothing was sent.\nHint: ";
  const std::string nothing =
      "No VS Code window is registered for this user (looked in <home>/.local/share/tovi-vscode).\nHint: ";
  // Beside the plain cases, the rows fix three rules. A window without a secret ends the choice
  // even if another window has one. A port from TOVI_VSCODE_PORT still needs an entry or the port
  // file to supply the secret, but the pid behind it may be dead. Files that belong to another
  // user count as absent, not as unreadable.
  const std::vector<Case> cases = {
      {"entry with its secret", {entry("waaaaa", a.port(), kAlive, "2026-12-14T10:00:05.000Z", good)},
       nullptr, Endpoint{a.port(), good}, ""},
      {"entry without a secret", {entry("waaaaa", a.port(), kAlive, nullptr, std::nullopt)}, nullptr,
       std::nullopt, noSecretA},
      {"secret one short", {entry("waaaaa", a.port(), kAlive, nullptr, good.substr(1))}, nullptr,
       std::nullopt, noSecretA},
      {"secret not hex", {entry("waaaaa", a.port(), kAlive, nullptr, std::string(64, 'g'))}, nullptr,
       std::nullopt, noSecretA},
      // The most recent window has none: an error, not the next window.
      {"no fall-back past a window without one",
       {entry("waaaaa", a.port(), kAlive, "2026-12-14T10:00:05.000Z", std::nullopt),
        entry("wbbbbb", b.port(), kAlive, "2026-12-14T10:00:01.000Z", good)},
       nullptr, std::nullopt, noSecretA},
      {"port file with its secret", {{portFile, R"({"port":8830,"secret":")" + good + "\"}"}}, nullptr,
       Endpoint{8830, good}, ""},
      {"port file without one", {{portFile, R"({"port":8830})"}}, nullptr, std::nullopt,
       "The port file on port 8830 has no readable secret in <home>/" + portFile +
           "; nothing was sent.\nHint: "},
      {"nothing at all", {}, nullptr, std::nullopt, nothing},
      {"TOVI_VSCODE_PORT on an entry, its life unchecked",
       {entry("wbbbbb", b.port(), kDead, nullptr, good),
        entry("waaaaa", a.port(), kAlive, "2026-12-14T10:00:05.000Z", std::string(64, 'a'))},
       bPort.c_str(), Endpoint{b.port(), good}, ""},
      {"TOVI_VSCODE_PORT on the port file's port", {{portFile, R"({"port":8830,"secret":")" + good + "\"}"}},
       "8830", Endpoint{8830, good}, ""},
      {"TOVI_VSCODE_PORT on a port nobody registered",
       {entry("waaaaa", a.port(), kAlive, nullptr, good), {portFile, R"({"port":8830,"secret":")" + good + "\"}"}},
       "9000", std::nullopt,
       "No VS Code window on port 9000 is registered for this user (looked in <home>/.local/share/"
       "tovi-vscode/windows).\nHint: "},
      {"TOVI_VSCODE_PORT on an entry without a secret", {entry("waaaaa", a.port(), kDead, nullptr, std::nullopt)},
       aPort.c_str(), std::nullopt, noSecretA},
      {"another user's entry is not read",
       {entry("waaaaa", a.port(), kAlive, nullptr, good)}, nullptr, std::nullopt, nothing,
       {dir + aPort + ".json"}},
      {"another user's entry on TOVI_VSCODE_PORT",
       {entry("waaaaa", a.port(), kAlive, nullptr, good)}, aPort.c_str(), std::nullopt,
       "No VS Code window on port " + aPort + " is registered", {dir + aPort + ".json"}},
      {"another user's port file is not read", {{portFile, R"({"port":8830,"secret":")" + good + "\"}"}},
       nullptr, std::nullopt, nothing, {portFile}},
  };
  for (const auto& c : cases) {
    if (!c.othersFiles.empty() && !root) continue;
    TempDir home;
    for (const auto& [path, text] : c.files) home.write(path, text);
    // Ownership is changed after writing, so that the content is valid and only the owner can be
    // the reason for leaving the file out.
    for (const auto& path : c.othersFiles) {
      ASSERT_EQ(::chown((home.path() / path).c_str(), 65534, 65534), 0) << c.name;
    }
    SelectionInput in;
    in.homeValue = home.path().c_str();
    in.portValue = c.portValue;
    in.cwd = "/";
    in.waitSeconds = 0;
    try {
      // Both calls stand in the try block, since the failure may come from the choice or from
      // turning it into an endpoint. For a row that expects a failure, reaching the next line is
      // itself the error.
      const Endpoint got = endpointOf(chooseWindow(in));
      ASSERT_TRUE(c.endpoint) << c.name << ": reached port " << got.port;
      EXPECT_EQ(got.port, c.endpoint->port) << c.name;
      EXPECT_EQ(got.secret, c.endpoint->secret) << c.name;
    } catch (const base::Failure& f) {
      std::string failure = c.failure;
      // The home differs for each row, so its path is filled in only now; replacing the first
      // occurrence is enough because no expected text has more than one.
      if (auto at = failure.find("<home>"); at != std::string::npos) failure.replace(at, 6, home.path().string());
      EXPECT_FALSE(c.endpoint) << c.name << ": " << f.what();
      EXPECT_TRUE(std::string(f.what()).starts_with(failure)) << c.name << ": " << f.what();
      // Whatever went wrong, the message must not show the secret, though some of these rows have
      // it in their files.
      EXPECT_EQ(std::string(f.what()).find(good), std::string::npos) << c.name;
    }
  }
}

// The window is chosen once per process: an entry rewritten between two
// requests (a reload elsewhere) does not move the second one.
TEST_F(Choice, TheTransportChoosesOnce) {
  entry("waaaaa", a_.port(), kAlive, {}, "2026-12-14T10:00:05.000Z");
  WindowTransport transport(input());
  EXPECT_EQ(transport.endpoint().port, a_.port());
  // The new entry has a later focus time, 10:00:09 against 10:00:05, so a second choice would move
  // to b_; the port and the secret must both stay with the first window.
  entry("wbbbbb", b_.port(), kAlive, {}, "2026-12-14T10:00:09.000Z");
  EXPECT_EQ(transport.endpoint().port, a_.port());
  EXPECT_EQ(transport.endpoint().secret, secretOf("waaaaa"));
}

// Each source of the port names itself and gets its own advice; only a
// user with nothing registered is told to install (noWindowMessage).
TEST(UnreachableNote, SaysWhereThePortCameFrom) {
  SelectionInput in;
  in.option = "w12345";
  struct Case {
    WindowSource source;
    std::string says;
    std::string hint;
  };
  const std::vector<Case> cases = {
      {WindowSource::Option, "chosen by --window 'w12345'", "may have ended or be reloading"},
      {WindowSource::PortVariable, "from TOVI_VSCODE_PORT=4242", "unset TOVI_VSCODE_PORT"},
      {WindowSource::WindowVariable, "named by TOVI_VSCODE_WINDOW", "unset TOVI_VSCODE_WINDOW"},
      {WindowSource::Registry, "the one focused last (registry entry /r/4242.json)", "reload that"},
      {WindowSource::Fallback, "the port file /r/4242.json", "open or reload VS Code"},
  };
  for (const auto& c : cases) {
    // The choice is built by hand, so no home, entry or listener is needed. 4242 and the path are
    // there to be found again in the text.
    const WindowChoice choice{4242, c.source, "w12345", "s", "/r/4242.json"};
    const std::string note = unreachableNote(choice, in);
    SCOPED_TRACE(note);
    // The caller appends the note to a failure's first line, so it has to bring its own line
    // break.
    EXPECT_TRUE(note.starts_with("\n")) << "joined to the failure's first line";
    EXPECT_NE(note.find(c.says), std::string::npos);
    const auto hint = note.find("\nHint: ");
    ASSERT_NE(hint, std::string::npos);
    // The search starts at the hint, so the advice must stand in the hint and not in the
    // explanation before it.
    EXPECT_NE(note.find(c.hint, hint), std::string::npos);
    EXPECT_EQ(note.find("install"), std::string::npos);
    // Starting one past the first hint finds a second one, if there is any.
    EXPECT_EQ(note.find("\nHint: ", hint + 1), std::string::npos) << "one hint";
  }
}

}  // namespace
}  // namespace tovi::bridge
