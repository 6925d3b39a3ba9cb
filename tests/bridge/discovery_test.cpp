/*
 * Checks how the bridge's port and secret are found, in two layers. Tables drive the functions
 * that work on text or parsed JSON alone, and the PortFileRead fixture puts real files under a
 * temporary home and reads them back through readPortFile. The fixture tests change one and the
 * same path step by step, so the order of their statements matters.
 */
#include "bridge/discovery.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/run_program.h"

namespace tovi::bridge {
namespace {

using testing::TempDir;

// Surrounding white space and a single plus sign are accepted, a minus sign is refused even in
// "-0", and leading zeros do not count towards the size: fifteen characters of "000000000000080"
// still give 80. A value above 65535 gives no port, where the port file's number wraps instead.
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
  // The quotes make blank or empty input visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(parsePortText(c.text), c.port) << '"' << c.text << '"';
}

// The number must be a JSON integer that is not negative; 8823.0 is refused because the parser
// makes it a floating-point value. Larger integers keep their low sixteen bits, so 2^64 - 1
// becomes 65535. One bad byte in an unrelated member, or text after the object, refuses the whole
// file.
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

// A secret is exactly 64 hex digits in either case. The rows ending in "g" and in a line break are
// also 64 characters long, so only the check of the characters can refuse them.
TEST(SecretMember, Table) {
  const std::string hex64(64, 'a');
  struct Case {
    nlohmann::json doc;
    bool ok;
  };
  // A braced list of pairs that start with a string becomes a JSON object, so {{"secret", hex64}}
  // is a document with one member. The last row asks for an array by name, to show that a good
  // string outside an object does not count.
  const Case cases[] = {
      {{{"secret", hex64}}, true},
      {{{"secret", "0123456789abcdefABCDEF0123456789abcdef0123456789abcdef0123456789"}}, true},
      {{{"secret", std::string(63, 'a')}}, false},
      {{{"secret", std::string(65, 'a')}}, false},
      {{{"secret", std::string(63, 'a') + "g"}}, false},
      // A line break would let the secret write a header of its own.
      {{{"secret", std::string(62, 'a') + "\r\n"}}, false},
      {{{"secret", 5}}, false},
      {{{"secret", nullptr}}, false},
      {{{"port", 1}}, false},
      {nlohmann::json::array({hex64}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(secretMember(c.doc).has_value(), c.ok) << c.doc.dump();
  EXPECT_EQ(secretMember({{"secret", hex64}}), hex64);
}

// GoogleTest builds a new fixture for each test, so each starts with its own home. read() goes to
// the disk at every call and so sees what the test has just changed.
class PortFileRead : public ::testing::Test {
 protected:
  // Called several times in one test, which relies on the new content replacing the old.
  std::filesystem::path portFile(const std::string& content) {
    return home_.write(".local/share/tovi-vscode/port.json", content);
  }
  std::filesystem::path path() const { return home_.path() / ".local/share/tovi-vscode/port.json"; }
  std::optional<PortFile> read() const { return readPortFile(home_.path().c_str()); }
  TempDir home_;
};

TEST_F(PortFileRead, PortAndSecret) {
  const std::string secret(64, 'f');
  // Nothing is written yet: a missing file gives an empty result, not an exception.
  EXPECT_FALSE(read());
  portFile(R"({"port":8823,"pid":2147483646,"secret":")" + secret + "\"}");
  ASSERT_TRUE(read());
  EXPECT_EQ(read()->port, 8823);
  EXPECT_EQ(read()->secret, secret);
  EXPECT_EQ(read()->path, path().string());
  // A port without a (readable) secret is still a port: choosing it fails later.
  portFile(R"({"port":8823,"secret":"short"})");
  ASSERT_TRUE(read());
  EXPECT_FALSE(read()->secret);
  portFile(R"({"secret":")" + secret + "\"}");
  EXPECT_FALSE(read());
  // 0xC3 opens a two-byte sequence and "(" cannot continue it, so the file is refused although its
  // port is readable.
  portFile("{\"port\":8823,\"note\":\"\xc3\x28\"}");
  EXPECT_FALSE(read());
}

TEST_F(PortFileRead, OnlyARegularFileOfOurOwn) {
  // A directory, or a FIFO that nobody writes to (reading it would block).
  std::filesystem::create_directories(path());
  EXPECT_FALSE(read());
  // The name must be free before mkfifo, which fails on an existing one. Only the last, empty
  // directory goes; its parents stay for the FIFO and the file.
  std::filesystem::remove(path());
  ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0);
  EXPECT_FALSE(read());
  std::filesystem::remove(path());
  // The same path with a regular file is accepted, so the refusals above come from the kind of
  // file.
  portFile(R"({"port":8823,"secret":")" + std::string(64, 'f') + "\"}");
  ASSERT_TRUE(read());
  // Without root the test ends here as passed, with the checks above done.
  if (::geteuid() != 0) {
    std::printf("[ SKIPPED  ] a port file of another user needs root to make\n");
    return;
  }
  // Root can still read the file after this, so the refusal has to come from the owner and not
  // from a failed open.
  ASSERT_EQ(::chown(path().c_str(), 65534, 65534), 0);
  EXPECT_FALSE(read());
}

TEST_F(PortFileRead, HomeIsJoinedAsTextWithoutNormalising) {
  // "<home>/" + "/.local/..." gives a double slash, which still names the file.
  portFile(R"({"port":8824})");
  std::string withSlash = home_.path().string() + "/";
  ASSERT_TRUE(readPortFile(withSlash.c_str()));
  EXPECT_EQ(readPortFile(withSlash.c_str())->port, 8824);
  // An empty HOME means "/.local/share/...", not a substitute directory.
  EXPECT_FALSE(readPortFile(""));
}

}  // namespace
}  // namespace tovi::bridge
