// The program's half of contract/bridge.json, the routes and limits the
// program and the extension must agree on (the extension's
// test/unit/contract.test.ts holds it to the same file). Each failure names
// the entry that differs.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/command_tree.h"
#include "bridge/protocol.h"
#include "cli/command_tree.h"
#include "commands/ask.h"

namespace tovi::cli {
namespace {

std::string readSource(const std::string& relative) {
  std::ifstream in(std::string(TOVI_SOURCE_DIR) + "/" + relative);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const nlohmann::json& contract() {
  static const nlohmann::json c = nlohmann::json::parse(readSource("contract/bridge.json"));
  return c;
}

// Every path protocol.h names in its route namespace: read from the text, so
// a constant added there without a contract entry is caught too.
std::set<std::string> protocolRoutes() {
  const std::string text = readSource("src/bridge/protocol.h");
  const auto begin = text.find("namespace route {");
  const auto end = text.find("}  // namespace route");
  EXPECT_NE(begin, std::string::npos);
  EXPECT_NE(end, std::string::npos);
  const std::string block = text.substr(begin, end - begin);
  const std::regex constant(R"re(std::string_view k\w+ = "([^"]+)")re");
  std::set<std::string> paths;
  for (std::sregex_iterator it(block.begin(), block.end(), constant), last; it != last; ++it) {
    paths.insert((*it)[1]);
  }
  return paths;
}

// The paths the program may send to: every contract route but those served
// for other clients only.
std::set<std::string> contractRoutesForTheProgram() {
  std::set<std::string> paths;
  std::set<std::string> apiOnly;
  for (const auto& [key, reason] : contract()["apiOnly"].items()) apiOnly.insert(key);
  for (const auto& r : contract()["routes"]) {
    for (const auto& m : r["methods"]) {
      if (!apiOnly.count(m.get<std::string>() + " " + r["path"].get<std::string>())) {
        paths.insert(r["path"].get<std::string>());
      }
    }
  }
  return paths;
}

TEST(Contract, ProtocolRoutesAreTheContractRoutesTheProgramUses) {
  const auto ours = protocolRoutes();
  const auto agreed = contractRoutesForTheProgram();
  for (const auto& p : ours) EXPECT_TRUE(agreed.count(p)) << p << " is in protocol.h, not in the contract";
  for (const auto& p : agreed) EXPECT_TRUE(ours.count(p)) << p << " is in the contract, not in protocol.h";
}

std::string pullDefaultMax() {
  const CommandNode tree = app::commandTree();
  for (const auto& a : tree.find("queue")->find("pull")->arguments) {
    if (a.id == "max") return a.defaultValue.value_or("");
  }
  return "";
}

TEST(Contract, SharedLimitsAreTheContracts) {
  const auto& c = contract();
  EXPECT_EQ(bridge::kSecretHeader, c["secretHeader"].get<std::string>()) << "secretHeader";
  EXPECT_EQ(bridge::kSecretLength, c["secretLength"].get<std::size_t>()) << "secretLength";
  EXPECT_EQ(bridge::kExecBufferedTimeoutSec, c["exec"]["bufferedDefaultSec"].get<std::uint64_t>())
      << "exec.bufferedDefaultSec";
  EXPECT_EQ(bridge::kExecStreamTimeoutSec, c["exec"]["streamDefaultSec"].get<std::uint64_t>())
      << "exec.streamDefaultSec";
  EXPECT_EQ(bridge::kAskDefaultTimeoutSec, c["ask"]["defaultTimeoutSec"].get<std::uint64_t>())
      << "ask.defaultTimeoutSec";
  EXPECT_EQ(bridge::kAskMaxTimeoutSec, c["ask"]["maxTimeoutSec"].get<std::uint64_t>())
      << "ask.maxTimeoutSec";
  EXPECT_EQ(commands::kProposalBytesLimit, c["ask"]["proposalBytesMax"].get<std::size_t>())
      << "ask.proposalBytesMax";
  EXPECT_EQ(bridge::kPullMaxWaitSec, c["queue"]["pullMaxWaitSec"].get<std::uint64_t>())
      << "queue.pullMaxWaitSec";
  EXPECT_EQ(pullDefaultMax(), std::to_string(c["queue"]["pullDefaultMax"].get<int>()))
      << "queue.pullDefaultMax (queue pull --max)";
}

}  // namespace
}  // namespace tovi::cli
