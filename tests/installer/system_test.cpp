// Writing the files install leaves in the home folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "installer/system.h"
#include "support/run_program.h"

namespace tovi::installer {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

unsigned modeOf(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Whatever was at the path (nothing, a wider file, a link someone put
// there), the result is our file, 0600, and nothing else is touched.
TEST(WriteWholeFile, OwnFileMode600ReplacedWholeNeverFollowed) {
  testing::TempDir dir;
  const fs::path victim = dir.path() / "victim";
  std::ofstream(victim) << "theirs\n";
  struct Case {
    std::string name;
    void (*before)(const fs::path& at, const fs::path& victim);
  };
  const std::vector<Case> cases = {
      {"new", [](const fs::path&, const fs::path&) {}},
      {"a wider file", [](const fs::path& at, const fs::path&) {
         std::ofstream(at) << std::string(1000, 'o');
         fs::permissions(at, fs::perms(0644));
       }},
      {"a link to another file", [](const fs::path& at, const fs::path& v) { fs::create_symlink(v, at); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path at = dir.path() / ("f-" + std::to_string(&c - cases.data()));
    c.before(at, victim);
    ASSERT_EQ(writeWholeFile(at.string(), "ours\n"), 0);
    EXPECT_EQ(read(at), "ours\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at)));
    EXPECT_EQ(modeOf(at), 0600u);
    EXPECT_EQ(read(victim), "theirs\n");
  }
  // A folder that is not there: an error, and nothing left behind.
  EXPECT_EQ(writeWholeFile((dir.path() / "none/f").string(), "x"), ENOENT);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, cases.size() + 1);
}

TEST(CreateFolder, NewFoldersAre700AndOldOnesKeepTheirMode) {
  testing::TempDir dir;
  fs::create_directory(dir.path() / "old");
  fs::permissions(dir.path() / "old", fs::perms(0755));
  createFolder((dir.path() / "old/new/newer").string());
  EXPECT_EQ(modeOf(dir.path() / "old"), 0755u);
  EXPECT_EQ(modeOf(dir.path() / "old/new"), 0700u);
  EXPECT_EQ(modeOf(dir.path() / "old/new/newer"), 0700u);
}

}  // namespace
}  // namespace tovi::installer
