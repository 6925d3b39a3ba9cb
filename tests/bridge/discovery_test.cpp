#include "bridge/discovery.h"

#include <cstdlib>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "bridge/transport.h"
#include "support/run_program.h"

namespace tovi::bridge {
namespace {

using testing::TempDir;

TEST(ParsePortText, Table) {
  struct Case {
    std::string text;
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {
      {"9000", 9000},
      {" 9000\t\n", 9000},
      {"+9000", 9000},
      {"0", 0},
      {"65535", 65535},
      {"0009000", 9000},
      {"000000000000080", 80},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {"++9000", std::nullopt},
      {"9000x", std::nullopt},
      {"90 00", std::nullopt},
      {"65536", std::nullopt},
      {"70000", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"0x10", std::nullopt},
      {"9000.0", std::nullopt},
      {"\xd9\xa1", std::nullopt},  // an Arabic-Indic digit
  };
  for (const auto& c : cases) EXPECT_EQ(parsePortText(c.text), c.port) << '"' << c.text << '"';
}

TEST(PortFromFileText, Table) {
  struct Case {
    std::string text;
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {
      {R"({"port":8823,"pid":999999999,"version":"1.1.11"})", 8823},
      {R"({"port":0})", 0},
      {R"({"port":74359})", 8823},  // 8823 + 65536 wraps
      {R"({"port":18446744073709551615})", 65535},
      {"\xef\xbb\xbf{\"port\":8823}", 8823},  // a byte-order mark is tolerated
      {R"({"port":"8823"})", std::nullopt},
      {R"({"port":8823.5})", std::nullopt},
      {R"({"port":8823.0})", std::nullopt},
      {R"({"port":-1})", std::nullopt},
      {R"({"port":null})", std::nullopt},
      {R"({"pid":1})", std::nullopt},
      {R"([8823])", std::nullopt},
      {R"(8823)", std::nullopt},
      {R"({"port":8823)", std::nullopt},
      {R"({"port":8823} trailing)", std::nullopt},
      {"{\"port\":8823,\"x\":\"\xff\"}", std::nullopt},  // not UTF-8
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(portFromFileText(c.text), c.port) << c.text;
}

class Discovery : public ::testing::Test {
 protected:
  void portFile(const std::string& content) {
    home_.write(".local/share/tovi-vscode/port.json", content);
  }
  std::uint16_t discover(const char* env) { return discoverBridgePort(env, home_.path().c_str()); }
  TempDir home_;
};

TEST_F(Discovery, PrecedenceEnvThenFileThenPreferred) {
  EXPECT_EQ(discover(nullptr), 8821);
  portFile(R"({"port":8823,"pid":2147483646})");
  EXPECT_EQ(discover(nullptr), 8823);
  EXPECT_EQ(discover(" 9000 "), 9000);
  EXPECT_EQ(discover("+9000"), 9000);
  EXPECT_EQ(discover("0"), 0);
  for (const char* bad : {"9000x", "-1", "70000", "", "\xff"}) {
    EXPECT_EQ(discover(bad), 8823) << bad;
  }
  portFile("not json");
  EXPECT_EQ(discover("junk"), 8821);
}

TEST_F(Discovery, UnusablePortFilesFallBack) {
  portFile("{\"port\":8823,\"note\":\"\xc3\x28\"}");
  EXPECT_EQ(discover(nullptr), 8821);
  // A directory, or a FIFO that nobody writes to (reading it would block).
  std::filesystem::remove(home_.path() / ".local/share/tovi-vscode/port.json");
  std::filesystem::create_directory(home_.path() / ".local/share/tovi-vscode/port.json");
  EXPECT_EQ(discover(nullptr), 8821);
  std::filesystem::remove(home_.path() / ".local/share/tovi-vscode/port.json");
  ASSERT_EQ(::mkfifo((home_.path() / ".local/share/tovi-vscode/port.json").c_str(), 0600), 0);
  EXPECT_EQ(discover(nullptr), 8821);
}

TEST_F(Discovery, HomeIsJoinedAsTextWithoutNormalising) {
  // "<home>/" + "/.local/..." gives a double slash, which still names the file.
  portFile(R"({"port":8824})");
  std::string withSlash = home_.path().string() + "/";
  EXPECT_EQ(discoverBridgePort(nullptr, withSlash.c_str()), 8824);
  // An empty HOME means "/.local/share/...", not a substitute directory.
  EXPECT_EQ(discoverBridgePort(nullptr, ""), 8821);
}

// The port is found once per process (one transport serves it): a port
// file rewritten between two requests does not move the second one.
TEST_F(Discovery, BridgePortIsResolvedOnce) {
  ::unsetenv("TOVI_VSCODE_PORT");
  ::setenv("HOME", home_.path().c_str(), 1);
  portFile(R"({"port":8825})");
  LoopbackTransport transport;
  EXPECT_EQ(transport.port(), 8825);
  portFile(R"({"port":8826})");
  EXPECT_EQ(transport.port(), 8825);
}

}  // namespace
}  // namespace tovi::bridge
