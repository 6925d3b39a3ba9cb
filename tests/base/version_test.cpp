#include "base/version.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

namespace tovi::base {
namespace {

// The version is written once, in CMake; the extension's package states
// its own, and the two halves ship together.
TEST(Version, IsTheExtensionPackagesVersion) {
  std::ifstream file(std::string(TOVI_SOURCE_DIR) + "/extension/package.json");
  ASSERT_TRUE(file) << "extension/package.json is missing";
  const auto package = nlohmann::json::parse(file);
  EXPECT_EQ(package.at("version").get<std::string>(), kVersion);
  EXPECT_EQ(package.at("name").get<std::string>(), kProgramName);
}

}  // namespace
}  // namespace tovi::base
