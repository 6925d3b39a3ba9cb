// health, through the built program.
#include <nlohmann/json.hpp>

#include "command_rows.h"

namespace tovi::testing {
namespace {

// Checks the summary printed for a health answer, and the failure when no answer comes. Each table
// row pairs a canned answer with the exact text on both outputs; the two tests below start their
// own FakeBridge, queue its behaviour, and pass its port in TOVI_VSCODE_PORT. The count covers the
// whole verbs array while the list takes only its strings: ["open","reveal",3,"exec"] gives 4
// verbs but three names, and an empty name still gets its comma. An empty array drops the count
// and puts a hint on standard error.
INSTANTIATE_TEST_SUITE_P(
    Health, CommandRow,
    ::testing::Values(
        Row{"health_with_verbs",
            {"health"},
            "GET",
            "/health",
            "",
            answer(
                R"({"ok":true,"extension":"tovi-vscode","version":"1.1.11","port":8825,"verbs":["open","reveal",3,"exec"]})"),
            ok("Tovi VS Code extension v" + C("1.1.11") + " running on port " + C("8825") +
               " (4 verbs).") +
                D("open, reveal, exec") + "\n",
            ""},
        Row{"health_empty_verb_name_still_joined",
            {"health"},
            "GET",
            "/health",
            "",
            answer(R"({"ok":true,"version":"1.1.11","port":8825,"verbs":["",3,"open"]})"),
            ok("Tovi VS Code extension v" + C("1.1.11") + " running on port " + C("8825") +
               " (3 verbs).") +
                D(", open") + "\n",
            ""},
        Row{"health_without_verbs",
            {"health"},
            "GET",
            "/health",
            "",
            answer(R"({"ok":true,"version":"1.0.0","port":8821,"verbs":[]})"),
            ok("Tovi VS Code extension v" + C("1.0.0") + " running on port " + C("8821") + "."),
            hint("Extension predates verb reporting — reload VS Code to activate the newly "
                 "installed version.")}),
    rowName);

// Every verb of the answer is listed in its order, and the count is the
// answer's own, however many routes the extension has.
TEST(Health, ListsEveryVerbSent) {
  const nlohmann::json verbs = nlohmann::json::parse(
      R"(["open","reveal","preview-markdown","command","notify","mode.claudecode","mode.claudetty","mode.tty","mode.reset","claude.new","claude.context","paste-screenshot","exec","exec.stream","config.get","config.set","theme.get","theme.set","fonts.get","fonts.set","queue.push","queue.pull","queue.status","queue.clear","container.info","apikey.status","apikey.set","extensions.list","extensions.search","extensions.install","extensions.update"])");
  FakeBridge bridge;
  // The array is spliced in as dumped, so the answer and the expected text below come from one
  // value.
  bridge.enqueue(
      answer(R"({"ok":true,"version":"1.1.11","port":8821,"verbs":)" + verbs.dump() + "}"));
  auto r = runProgram({"health"}, {{"TOVI_VSCODE_PORT", std::to_string(bridge.port())}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::string list;
  // The separator depends on the index, so only the first name goes without one. The get throws on
  // a non-string, so this array must hold names only.
  for (std::size_t i = 0; i < verbs.size(); ++i) {
    list += (i ? ", " : "") + verbs[i].get<std::string>();
  }
  // The port printed is the 8821 of the answer, not the one the FakeBridge listens on.
  EXPECT_EQ(r.out, ok("Tovi VS Code extension v" + C("1.1.11") + " running on port " + C("8821") +
                      " (" + std::to_string(verbs.size()) + " verbs).") +
                       D(list) + "\n");
}

TEST(Health, NoAnswerIsAFailure) {
  FakeBridge bridge;
  bridge.enqueueClose();
  // Taken once, since the same number must reach the program and appear in its error line.
  const std::string port = std::to_string(bridge.port());
  auto r = runProgram({"health"}, {{"TOVI_VSCODE_PORT", port}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::string hintText =
      "The extension may be reloading or stuck; reload the VS Code window and try again.";
  EXPECT_EQ(r.err, error("No answer from the tovi-vscode extension on port " + port +
                         ": it closed the connection without answering.") +
                       hint(hintText));
}

}  // namespace
}  // namespace tovi::testing
