#include "bridge/windows.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "base/failure.h"
#include "support/run_program.h"

namespace tovi::bridge {
namespace {

using testing::TempDir;

// A pid that runs (this test's own) and one that cannot.
const long kAlive = static_cast<long>(::getpid());
constexpr long kDead = 0x7ffffff0;

// A loopback port that takes connections while the object lives.
class Listener {
 public:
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
  ~Listener() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

std::string entryText(const std::string& id, std::uint16_t port, long pid,
                      const std::vector<std::string>& folders, const char* focusedAt) {
  nlohmann::json j = {{"id", id},     {"port", port},       {"pid", pid},
                      {"folders", folders}, {"focused", focusedAt != nullptr},
                      {"startedAt", "2026-12-14T09:00:00.000Z"}, {"version", "1.1.11"}};
  j["focusedAt"] = focusedAt ? nlohmann::json(focusedAt) : nlohmann::json(nullptr);
  return j.dump();
}

TEST(WindowFromText, Table) {
  struct Case {
    std::string text;
    bool ok;
  };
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
  EXPECT_FALSE(w->focusedAt);
}

TEST(MatchSelector, Table) {
  auto window = [](std::string id, std::uint16_t port, std::vector<std::string> folders) {
    WindowEntry w;
    w.id = std::move(id);
    w.port = port;
    w.folders = std::move(folders);
    return w;
  };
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
    EXPECT_EQ(m.window ? m.window->id : "", c.id) << c.selector << " in " << c.cwd;
    EXPECT_EQ(m.tied, c.tied) << c.selector;
  }
}

class Choice : public ::testing::Test {
 protected:
  void entry(const std::string& id, std::uint16_t port, long pid, const std::vector<std::string>& folders,
             const char* focusedAt) {
    home_.write(".local/share/tovi-vscode/windows/" + std::to_string(port) + ".json",
                entryText(id, port, pid, folders, focusedAt));
  }
  std::filesystem::path entryFile(std::uint16_t port) const {
    return home_.path() / (".local/share/tovi-vscode/windows/" + std::to_string(port) + ".json");
  }
  SelectionInput input() const {
    SelectionInput in;
    in.homeValue = home_.path().c_str();
    in.cwd = "/";
    in.waitSeconds = 0;
    return in;
  }
  TempDir home_;
  Listener a_, b_, c_;
};

// Each source beats the ones after it.
TEST_F(Choice, OrderOfSources) {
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
  const Case cases[] = {
      {"/work/c", "9000", "wbbbbb", c_.port(), WindowSource::Option},
      {bPort, "9000", nullptr, b_.port(), WindowSource::Option},
      {std::nullopt, "9000", "wccccc", 9000, WindowSource::PortVariable},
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
  }
}

TEST_F(Choice, DeadEntriesArePrunedAndThePortFileFollows) {
  std::uint16_t gonePort = 0;
  {
    Listener gone;  // its port refuses once this closes
    gonePort = gone.port();
    entry("wgone1", gonePort, kAlive, {}, "2026-12-14T10:00:09.000Z");
  }
  entry("wdead1", a_.port(), kDead, {}, "2026-12-14T10:00:08.000Z");
  entry("wlive1", b_.port(), kAlive, {}, "2026-12-14T10:00:01.000Z");
  EXPECT_EQ(chooseWindow(input()).port, b_.port());
  EXPECT_FALSE(std::filesystem::exists(entryFile(gonePort)));
  EXPECT_FALSE(std::filesystem::exists(entryFile(a_.port())));  // its pid is gone
  EXPECT_TRUE(std::filesystem::exists(entryFile(b_.port())));
  auto live = liveWindows((home_.path() / ".local/share/tovi-vscode/windows").string());
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].id, "wlive1");

  std::filesystem::remove(entryFile(b_.port()));
  EXPECT_EQ(chooseWindow(input()).port, 8821);
  home_.write(".local/share/tovi-vscode/port.json", R"({"port":8830})");
  const WindowChoice fallback = chooseWindow(input());
  EXPECT_EQ(fallback.port, 8830);
  EXPECT_EQ(fallback.source, WindowSource::Fallback);
}

TEST_F(Choice, SelectorErrors) {
  entry("waaaaa", a_.port(), kAlive, {"/work/x"}, nullptr);
  entry("wbbbbb", b_.port(), kAlive, {"/work/x"}, nullptr);
  struct Case {
    std::optional<std::string> option;
    const char* windowValue;
    std::string message;
  };
  const Case cases[] = {
      {"nowhere", nullptr, "No live VS Code window matches 'nowhere'.\nHint: Run tovi-vscode windows"},
      {"65000", nullptr, "No live VS Code window matches '65000'."},
      {"wzzzzz", nullptr, "No live VS Code window matches 'wzzzzz'."},
      {"", nullptr, "No live VS Code window matches ''."},
      {"/work/x/y", nullptr, "Several VS Code windows match '/work/x/y' equally: waaaaa, wbbbbb."},
      {std::nullopt, "wzzzzz", "No live VS Code window matches 'wzzzzz'."},
      {std::nullopt, "/elsewhere", "No live VS Code window matches '/elsewhere'."},
  };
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
  entry("waaaaa", a_.port(), kAlive, {}, "2026-12-14T10:00:05.000Z");
  SelectionInput in = input();
  in.windowValue = "wbbbbb";
  in.waitSeconds = 10;
  std::vector<std::string> notices;
  in.notice = [&](std::string_view line) { notices.emplace_back(line); };
  std::thread back([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    entry("wbbbbb", b_.port(), kAlive, {}, nullptr);
  });
  const WindowChoice choice = chooseWindow(in);
  back.join();
  EXPECT_EQ(choice.port, b_.port());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0],
            "Waiting up to 10 s for VS Code window 'wbbbbb' to come back (TOVI_VSCODE_WINDOW)...\n");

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
  EXPECT_EQ(notices.size(), 1u);
}

}  // namespace
}  // namespace tovi::bridge
