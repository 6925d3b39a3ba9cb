// The install sequence against a temporary tree, fake code-server and sudo
// tools, a wiki nobody can reach, and a local HTTPS one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "app/command_tree.h"
#include "base/output.h"
#include "base/version.h"
#include "cli/command_tree.h"
#include "helpers.h"
#include "installer/completions.h"
#include "installer/embedded_skills.h"
#include "installer/embedded_vsix.h"
#include "installer/install.h"
#include "installer/paste_script.h"
#include "installer/skills.h"
#include "installer/workbench.h"
#include "mcp/server.h"
#include "support/styled_lines.h"

namespace tovi::installer::testing {
namespace {

std::string ok(const std::string& m) { return ::tovi::testing::okLine(m); }
std::string error(const std::string& m) { return ::tovi::testing::errorLine(m); }
std::string hint(const std::string& m) { return ::tovi::testing::hintLine(m); }

// Taken from base::kVersion and, below, from the size of the embedded list, so a new version or an
// added skill needs no edit in the expected lines.
const std::string kFromProgram = "from this program v" + std::string(base::kVersion);
const std::string kSkillCount = std::to_string(kEmbeddedSkills.size());

// The closing lines, then how to register the MCP server.
const std::string kClosing =
    "\n\x1b[1mInstall complete.\x1b[0m Reload VS Code to activate the extension:\n\n" +
    std::string(mcp::kRegistration);
// The closing line after failed steps (the reload hint and the
// registration follow when the extension was installed).
std::string incomplete(const std::string& failed, bool extensionInstalled = true) {
  return "\n\x1b[1mInstall incomplete:\x1b[0m " + failed + " failed (the ERROR lines say why)." +
         (extensionInstalled ? " Reload VS Code to activate the extension:" : "") + "\n";
}

// Ends in a line break after </html>, and the patched page is expected without it: the first test
// compares the whole page, so this detail counts.
const std::string kFreshPage =
    "<!DOCTYPE html>\n<html>\n<head></head>\n<body>\n<script "
    "src=\"./workbench.js\"></script>\n</body>\n</html>\n";

// A skill document as the wiki might serve it, different from ours.
std::string wikiDoc(std::string_view name) {
  return "---\nname: " + std::string(name) +
         "\ndescription: from the wiki\n---\nnewer\n```bash\ntovi-vscode health\n```\n";
}

// `out` split into its dim note lines and the rest.
std::pair<std::string, std::vector<std::string>> splitNotes(const std::string& out) {
  const std::string dimStart = std::string(out::kDim) + "  ";
  std::string rest;
  std::vector<std::string> notes;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(dimStart, 0) == 0) {
      notes.push_back(
          line.substr(dimStart.size(), line.size() - dimStart.size() - out::kReset.size()));
    } else {
      rest += line + "\n";
    }
  }
  return {rest, notes};
}

// Holds one machine per test. The start state is a .bashrc with one line and an unpatched page, so
// a first run has work to do in both.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Also runs in the middle of a test, when a case loop calls SetUp() again. The new machine is
    // built first, then the old one is destroyed by the assignment, so references into the old
    // machine must not be kept across the call.
    machine_ = std::make_unique<FakeMachine>();
    writeFile(machine_->home() / ".bashrc", "export EDITOR=vi\n");
    writeFile(machine_->paths.workbenchHtml, kFreshPage);
  }

  // Reads machine_->paths at the time of the call, so a test changes paths or files first and runs
  // afterwards.
  Captured run() {
    return capture([&] { return runInstallSequence(machine_->paths); });
  }

  std::string skillsDir() const { return machine_->paths.home + "/.claude/skills"; }
  std::string skillPath(std::string_view name) const {
    return skillsDir() + "/" + std::string(name) + "/SKILL.md";
  }
  std::string completionFile() const {
    return machine_->paths.home + "/.local/share/bash-completion/completions/tovi-vscode";
  }
  // counted is the text in brackets, such as kSkillCount followed by kFromProgram, or "N of M" in
  // front of it when some documents could not be written.
  std::string skillsLine(const std::string& counted) const {
    return ok("Skills installed to " + out::cyan(skillsDir()) + " (" + counted + ")");
  }

  std::unique_ptr<FakeMachine> machine_;
};

// What a user in an offline container gets: every step done from what the
// program carries, the wiki's absence a note and no failure.
TEST_F(InstallTest, OfflineRunDoesEveryStepAndASecondRunChangesNothingMore) {
  Captured first = run();
  EXPECT_EQ(first.status, 0) << first.err;
  auto [firstOut, firstNotes] = splitNotes(first.out);
  EXPECT_EQ(firstOut,
            ok("VS Code extension installed.") + skillsLine(kSkillCount + ", " + kFromProgram) +
                ok("Bash completions installed to " + out::cyan(completionFile())) +
                ok("Bash completions added to .bashrc") +
                ok("Browser scripts updated in " + out::cyan("workbench.html")) + kClosing);
  // Has to stop the test when there is no note, because the next check reads firstNotes[0].
  ASSERT_EQ(firstNotes.size(), 1u) << first.out;
  // Compares only the start of the note, which is what rfind with position 0 does. The reason
  // after the last colon comes from the network layer and is left open.
  EXPECT_EQ(firstNotes[0].rfind("Wiki not reachable, nothing updated: could not reach " +
                                    kUnreachableWiki + "/SKILL.md: ",
                                0),
            0u)
      << firstNotes[0];
  // The reload hint goes to standard error even on a good run, so tests of a successful extension
  // install expect this line there and not an empty stream.
  EXPECT_EQ(first.err, hint("tovi-vscode reload"));

  // The documents written are the repository's, byte for byte.
  const fs::path docs = fs::path(TOVI_SOURCE_DIR) / "docs/skills";
  for (const EmbeddedFile& skill : kEmbeddedSkills) {
    EXPECT_EQ(readFile(skillPath(skill.name)), readFile(docs / skill.name / "SKILL.md"))
        << skill.name;
  }
  EXPECT_EQ(readFile(completionFile()),
            *completionScript(app::commandTree(), "bash", "tovi-vscode"));
  EXPECT_EQ(readFile(machine_->home() / ".bashrc"),
            "export EDITOR=vi\n\n# tovi-vscode completions\n"
            "command -v tovi-vscode >/dev/null && eval \"$(tovi-vscode completions bash "
            "2>/dev/null)\"\n");
  std::string page = readFile(machine_->paths.workbenchHtml);
  // The block goes in directly before the last </html>, and the text before that point must stay
  // as it was.
  EXPECT_EQ(page, kFreshPage.substr(0, kFreshPage.rfind("</html>")) +
                      pasteBlock(kPasteInterceptorScript) + "</html>");

  Captured second = run();
  EXPECT_EQ(second.status, 0);
  // Compared with the first run, the .bashrc line is gone because the marker is already there, and
  // the page is reported as up to date. The extension, the skills and the completion file are
  // installed and announced again.
  EXPECT_EQ(splitNotes(second.out).first,
            ok("VS Code extension installed.") + skillsLine(kSkillCount + ", " + kFromProgram) +
                ok("Bash completions installed to " + out::cyan(completionFile())) +
                ok("Browser scripts already up to date.") + kClosing);
  EXPECT_EQ(readFile(machine_->paths.workbenchHtml), page);
  // sudo ran for the first run only.
  EXPECT_EQ(machine_->args("sudo").find('\n'), machine_->args("sudo").size() - 1);
}

// The wiki may replace a document only with a whole, different skill
// document of the same name; whatever else it does leaves ours in place.
TEST_F(InstallTest, SkillsAreUpdatedFromTheWikiOnlyByWholeDocuments) {
  using O = WikiFetch::Outcome;
  const std::string main(kMainSkill);
  const std::string exec = "tovi-vscode-exec";
  const std::string code = "tovi-vscode-code";
  const std::string url = "https://wiki.example/files";
  // Uses the production function for the address, so the table and the fake fetcher agree with
  // installSkills on where each skill lives.
  auto urlOf = [&](const std::string& name) { return wikiDocumentUrl(url, name); };
  auto text = [](std::string body) {
    WikiFetch f;
    f.outcome = O::Text;
    f.body = std::move(body);
    return f;
  };
  // Leaves body empty. status matters for HttpStatus outcomes, while description carries the
  // reason in the Read and Transport cases.
  auto failure = [](O outcome, long status, std::string description) {
    WikiFetch f;
    f.outcome = outcome;
    f.status = status;
    f.description = std::move(description);
    return f;
  };
  // A case lists only what differs from a wiki that serves exactly our texts: answers replaces
  // single replies, fromWiki names the files that must change, and the rest must stay the embedded
  // text.
  struct Case {
    std::string name;
    std::map<std::string, WikiFetch> answers;  // by skill; others: our own text
    std::set<std::string> fromWiki;            // skills whose file is the wiki's answer
    std::string source;                        // in the OK line
    std::vector<std::string> notes;
    std::size_t requests;
  };
  const std::size_t all = kEmbeddedSkills.size();
  // Two kinds of failure differ in reach. A bad answer for one document, such as a 404, a partial
  // file or a wrong page, costs only that document, and the others are still asked for. A
  // Transport failure ends the asking: in the last case the main skill is fetched and updated, the
  // second request fails, and requests is 2.
  const std::vector<Case> cases = {
      {"the wiki serves what we carry", {}, {}, kFromProgram, {}, all},
      {"one document is newer",
       {{exec, text(wikiDoc(exec))}},
       {exec},
       kFromProgram + "; updated from the wiki: " + exec,
       {},
       all},
      {"not found, server error, cut short",
       {{exec, failure(O::HttpStatus, 404, "")},
        {code, failure(O::HttpStatus, 500, "")},
        {main, failure(O::Read, 0, "Transferred a partial file")}},
       {},
       kFromProgram,
       {"Kept this program's " + main + ": the answer from " + urlOf(main) +
            " could not be read: Transferred a partial file",
        "Kept this program's " + code + ": the wiki answered HTTP 500 for " + urlOf(code),
        "Kept this program's " + exec + ": the wiki answered HTTP 404 for " + urlOf(exec)},
       all},
      {"answers that are not the skill's document",
       {{main, text("")},
        {code, text("<html><body>Sign in to continue</body></html>\n")},
        {exec, text(wikiDoc(code))}},
       {},
       kFromProgram,
       {"Kept this program's " + main + ": " + urlOf(main) +
            " did not answer with its skill document",
        "Kept this program's " + code + ": " + urlOf(code) +
            " did not answer with its skill document",
        "Kept this program's " + exec + ": " + urlOf(exec) +
            " did not answer with its skill document"},
       all},
      {"written for another version",
       {{exec,
         text(wikiDoc(exec) + "```bash\ntovi-vscode exec 'ls'\ntovi-vscode teleport\n```\n")}},
       {},
       kFromProgram,
       {"Kept this program's " + exec +
        ": the wiki's copy shows \"tovi-vscode teleport\", which v" + std::string(base::kVersion) +
        " does not take"},
       all},
      {"unreachable: asked once",
       {{main, failure(O::Transport, 0, "Could not resolve host: wiki.example")}},
       {},
       kFromProgram,
       {"Wiki not reachable, nothing updated: could not reach " + urlOf(main) +
        ": Could not resolve host: wiki.example"},
       1},
      {"gone after an update: asked no further",
       {{main, text(wikiDoc(main))},
        {"tovi-vscode-ask", failure(O::Transport, 0, "Connection timed out")}},
       {main},
       kFromProgram + "; updated from the wiki: " + main,
       {"Wiki not reachable, no further updates: could not reach " + urlOf("tovi-vscode-ask") +
        ": Connection timed out"},
       2},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A new tree per case, otherwise a document updated in one case would still be lying there in
    // the next.
    SetUp();
    machine_->paths.wikiFilesUrl = url;
    std::vector<std::string> asked;
    WikiFetcher fetch = [&](const std::string& u) {
      asked.push_back(u);
      // Maps the address back to its skill. A skill missing from the table answers with our own
      // text, which is no update and gives no note.
      for (const EmbeddedFile& skill : kEmbeddedSkills) {
        if (u != urlOf(std::string(skill.name))) continue;
        auto it = tc.answers.find(std::string(skill.name));
        return it != tc.answers.end() ? it->second : text(std::string(skill.text));
      }
      // Reached only when an address belongs to no embedded skill. The 404 would then show up as
      // an unexpected note.
      return failure(O::HttpStatus, 404, "");
    };
    Captured c = capture([&] { return installSkills(machine_->paths, fetch) ? 0 : 1; });
    EXPECT_EQ(c.status, 0);
    // Trouble with the wiki is told as notes on standard output, so nothing may appear on standard
    // error and the status stays 0.
    EXPECT_EQ(c.err, "");
    auto [rest, notes] = splitNotes(c.out);
    EXPECT_EQ(rest, skillsLine(kSkillCount + ", " + tc.source));
    std::vector<std::string> expectedNotes = tc.notes;
    // Both lists are sorted, so the order of the notes does not matter here, though their number
    // and exact text do.
    std::sort(notes.begin(), notes.end());
    std::sort(expectedNotes.begin(), expectedNotes.end());
    EXPECT_EQ(notes, expectedNotes);
    // Counts requests, which shows that asking stops after a transport failure and that no
    // document is asked for twice in the ordinary cases.
    EXPECT_EQ(asked.size(), tc.requests);
    for (const EmbeddedFile& skill : kEmbeddedSkills) {
      const std::string name(skill.name);
      EXPECT_EQ(readFile(skillPath(name)), tc.fromWiki.count(name) ? wikiDoc(name) : skill.text)
          << name;
    }
  }
}

// When no document is left from the program, the line no longer lists names or the program's
// version: it says only "updated from the wiki".
TEST_F(InstallTest, EveryDocumentUpdatedFromTheWikiSaysSo) {
  WikiFetcher fetch = [&](const std::string& u) {
    WikiFetch f;
    f.outcome = WikiFetch::Outcome::Text;
    for (const EmbeddedFile& skill : kEmbeddedSkills) {
      if (u == wikiDocumentUrl(machine_->paths.wikiFilesUrl, skill.name))
        f.body = wikiDoc(skill.name);
    }
    return f;
  };
  Captured c = capture([&] { return installSkills(machine_->paths, fetch) ? 0 : 1; });
  EXPECT_EQ(c.status, 0);
  // Compares the full output, so a single note or a fallback to one embedded document would make
  // it fail.
  EXPECT_EQ(c.out, skillsLine(kSkillCount + ", updated from the wiki"));
  EXPECT_EQ(readFile(skillPath(kMainSkill)), wikiDoc(kMainSkill));
}

// Through the real HTTPS client: a wiki that refuses, cannot be found, speaks
// plain HTTP or holds a certificate nobody trusts is one note, and the run
// still ends with every step done and status 0.
TEST_F(InstallTest, WikiThatCannotBeReachedNeverFailsTheRun) {
  HttpsWiki wiki;
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  struct Case {
    std::string name;
    std::string url;
  };
  // The first two cases never reach a server: the port is closed, or the name ends in .invalid,
  // which is reserved and does not resolve. The last two reach the same local HTTPS server, once
  // with the wrong scheme and once with a certificate this test does not declare as trusted.
  const std::vector<Case> cases = {
      {"closed port", kUnreachableWiki},
      {"no such host", "https://wiki.invalid/api/v1/pages/tovi-vscode/files"},
      {"plain http",
       "http://127.0.0.1:" + std::to_string(wiki.port()) + "/api/v1/pages/tovi-vscode/files"},
      {"untrusted certificate", wiki.filesUrl()},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    SetUp();
    machine_->paths.wikiFilesUrl = tc.url;
    Captured c = run();
    EXPECT_EQ(c.status, 0) << c.err;
    auto [rest, notes] = splitNotes(c.out);
    EXPECT_NE(rest.find(skillsLine(kSkillCount + ", " + kFromProgram)), std::string::npos) << rest;
    EXPECT_NE(rest.find("Browser scripts updated in"), std::string::npos);
    EXPECT_NE(rest.find("Install complete."), std::string::npos);
    // One note for the whole list of skills means that the run gave up on the wiki after its first
    // request.
    ASSERT_EQ(notes.size(), 1u) << c.out;
    // It names the address asked, so the host, not another.
    EXPECT_NE(notes[0].find(" " + tc.url + "/SKILL.md"), std::string::npos) << notes[0];
    EXPECT_EQ(readFile(skillPath(kMainSkill)),
              readFile(fs::path(TOVI_SOURCE_DIR) / "docs/skills/tovi-vscode/SKILL.md"));
  }
}

TEST_F(InstallTest, AWikiUpdateArrivesOverHttps) {
  HttpsWiki wiki;
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  // Serves our own texts first, so that only the two documents replaced below can differ. The main
  // skill sits at the top of the files address, the others under skills/ and their name.
  for (const EmbeddedFile& skill : kEmbeddedSkills) {
    const std::string name(skill.name);
    wiki.put(name == kMainSkill ? "SKILL.md" : "skills/" + name + "/SKILL.md",
             std::string(skill.text));
  }
  // Two replacements with opposite results: a whole document for the main skill, which is taken,
  // and a sign-in page for tovi-vscode-exec, which is turned down with a note.
  wiki.put("SKILL.md", wikiDoc(kMainSkill));
  wiki.put("skills/tovi-vscode-exec/SKILL.md", "<html>Sign in</html>\n");
  machine_->paths.wikiFilesUrl = wiki.filesUrl();
  ::setenv("SSL_CERT_FILE", wiki.certFile().c_str(), 1);
  // SSL_CERT_FILE is set just around this call, so the local certificate is trusted for this run
  // and the variable is gone for the tests that follow.
  Captured c = run();
  ::unsetenv("SSL_CERT_FILE");
  EXPECT_EQ(c.status, 0) << c.err;
  auto [rest, notes] = splitNotes(c.out);
  EXPECT_NE(rest.find(skillsLine(kSkillCount + ", " + kFromProgram +
                                 "; updated from the wiki: " + std::string(kMainSkill))),
            std::string::npos)
      << rest;
  EXPECT_EQ(notes,
            (std::vector<std::string>{
                "Kept this program's tovi-vscode-exec: " + wiki.filesUrl() +
                "/skills/tovi-vscode-exec/SKILL.md did not answer with its skill document"}));
  EXPECT_EQ(readFile(skillPath(kMainSkill)), wikiDoc(kMainSkill));
  EXPECT_EQ(readFile(skillPath("tovi-vscode-exec")),
            readFile(fs::path(TOVI_SOURCE_DIR) / "docs/skills/tovi-vscode-exec/SKILL.md"));
}

// A document that cannot be written is the skill step's failure: its own
// error line, the later steps still run, status 1.
TEST_F(InstallTest, SkillsThatCannotBeWrittenFailTheRunAfterEveryStep) {
  // blocked is a plain file placed where a folder is needed, so creating the path below it fails
  // with "Not a directory".
  struct Case {
    std::string name;
    std::string blocked;   // made a file, under the home folder
    std::string skillsOk;  // "": no skills line
    std::size_t errors;
  };
  // With one folder blocked the line counts the rest, for instance "4 of 5" if there were five
  // skills, and one error is printed. With the parent folder blocked each skill fails by itself,
  // so there are as many errors as skills and no OK line.
  const std::vector<Case> cases = {
      {"one skill's folder", ".claude/skills/tovi-vscode-queue",
       std::to_string(kEmbeddedSkills.size() - 1) + " of " + kSkillCount + ", " + kFromProgram, 1},
      {"the skills folder", ".claude/skills", "", kEmbeddedSkills.size()},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    SetUp();
    writeFile(machine_->home() / tc.blocked, "in the way");
    Captured c = run();
    EXPECT_EQ(c.status, 1);
    std::size_t errors = 0;
    // Counts the error lines; searching on from at + 1 keeps the loop from finding the same one
    // again.
    for (auto at = c.err.find("ERROR:"); at != std::string::npos; at = c.err.find("ERROR:", at + 1))
      ++errors;
    EXPECT_EQ(errors, tc.errors) << c.err;
    if (tc.errors == 1) {
      EXPECT_EQ(c.err.rfind(error("Failed to write skill tovi-vscode-queue: Not a directory (os "
                                  "error 20)"),
                            0),
                0u)
          << c.err;
    }
    auto [rest, notes] = splitNotes(c.out);
    // The extension did get installed, so the closing line still asks for a reload and the
    // registration text follows, although the run as a whole failed.
    EXPECT_EQ(rest, ok("VS Code extension installed.") +
                        (tc.skillsOk.empty() ? "" : skillsLine(tc.skillsOk)) +
                        ok("Bash completions installed to " + out::cyan(completionFile())) +
                        ok("Bash completions added to .bashrc") +
                        ok("Browser scripts updated in " + out::cyan("workbench.html")) +
                        incomplete("skills") + "\n" + std::string(mcp::kRegistration));
    EXPECT_EQ(c.err.substr(c.err.size() - hint("tovi-vscode reload").size()),
              hint("tovi-vscode reload"));
  }
}

TEST_F(InstallTest, PackageIsStagedPrivatelyAndRemovedAfterInstall) {
  // Without an embedded package there would be nothing to stage, and the comparisons below would
  // say little.
  ASSERT_FALSE(kEmbeddedVsix.empty()) << "this build carries no extension package";
  run();
  std::string args = machine_->args("code-server");
  // The path is only checked up to "tovi-vscode-" and from the last slash on. The part between
  // them is the name of the staging folder, which this test leaves open.
  const std::string prefix = "--install-extension " + machine_->paths.tempDir + "/tovi-vscode-";
  ASSERT_EQ(args.rfind(prefix, 0), 0u) << args;
  EXPECT_NE(args.find("/tovi-vscode-embedded.vsix\n"), std::string::npos) << args;
  // Owner-only access on the staged package, so other users of a shared temporary folder can
  // neither read nor change it before code-server picks it up.
  EXPECT_EQ(readFile(machine_->root() / "installed.mode"), "600\n");
  // Compares the bytes themselves, since the package is binary data; the string is built with an
  // explicit size because it may contain zero bytes.
  std::string installed = readFile(machine_->root() / "installed.vsix");
  EXPECT_EQ(installed,
            std::string(reinterpret_cast<const char*>(kEmbeddedVsix.data()), kEmbeddedVsix.size()));
  // Nothing is left behind in the temporary folder.
  EXPECT_TRUE(fs::is_empty(machine_->paths.tempDir));
}

TEST_F(InstallTest, StagingIgnoresWhatOthersPutAtTheOldFixedNames) {
  // Another user's link at the old fixed name must not receive our bytes.
  const fs::path victim = machine_->root() / "victim";
  writeFile(victim, "untouched");
  fs::create_symlink(victim, fs::path(machine_->paths.tempDir) / "tovi-vscode-embedded.vsix");
  fs::create_symlink(victim, fs::path(machine_->paths.tempDir) / "tovi-vscode-workbench.html");
  Captured c = run();
  EXPECT_EQ(c.status, 0);
  // Writing through either link would have changed this file. The page must still be updated, so
  // the links may not block the install either.
  EXPECT_EQ(readFile(victim), "untouched");
  EXPECT_NE(c.out.find("Browser scripts updated in"), std::string::npos);
}

TEST_F(InstallTest, MissingCodeServerFailsTheRunAfterEveryStep) {
  machine_->paths.codeServerCli = (machine_->root() / "no/such/code-server").string();
  Captured c = run();
  EXPECT_EQ(c.status, 1);
  // An exact match, so no reload hint is allowed: with no extension installed there is nothing to
  // reload for.
  EXPECT_EQ(c.err, error("Could not run code-server: No such file or directory (os error 2)"));
  // The remaining steps do not depend on the extension and still report success. The closing line
  // ends after the reason, without the reload request and without the registration text.
  EXPECT_EQ(splitNotes(c.out).first,
            skillsLine(kSkillCount + ", " + kFromProgram) +
                ok("Bash completions installed to " + out::cyan(completionFile())) +
                ok("Bash completions added to .bashrc") +
                ok("Browser scripts updated in " + out::cyan("workbench.html")) +
                incomplete("extension", false));
}

// Outside a terminal of the editor code-server's CLI says so on standard
// output and exits 0 having installed nothing.
TEST_F(InstallTest, OutsideAnEditorTerminalNothingIsInstalled) {
  // An empty hook is checked before the first step. That differs from the failures above, where
  // the other steps go on.
  machine_->paths.ipcHook.clear();
  Captured c = run();
  EXPECT_EQ(c.status, 1);
  // Not even a closing line is printed, because no step was begun.
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(c.err,
            error("install must run in a terminal of the editor: VSCODE_IPC_HOOK_CLI is not set "
                  "here, so code-server cannot install the extension. Nothing was installed.") +
                hint("run it in a terminal of the editor (VS Code in the browser: Terminal > New "
                     "Terminal): tovi-vscode install"));
  EXPECT_FALSE(machine_->ran("code-server"));
  EXPECT_FALSE(fs::exists(skillsDir()));
  EXPECT_EQ(readFile(machine_->home() / ".bashrc"), "export EDITOR=vi\n");
  EXPECT_EQ(readFile(machine_->paths.workbenchHtml), kFreshPage);
}

TEST_F(InstallTest, CodeServerRefusalOnStandardOutputFailsTheRun) {
  writeFile(machine_->root() / "code-server.refuse",
            "Command is only available in WSL or inside a Visual Studio Code terminal.\n");
  Captured c = run();
  EXPECT_EQ(c.status, 1);
  // Checks only how standard error begins, with the refusal quoted in the error line and the hint
  // right behind it.
  EXPECT_EQ(c.err.rfind(error("VS Code extension not installed: code-server answered \"Command is "
                              "only available in WSL or inside a Visual Studio Code terminal.\"") +
                            hint("run it in a terminal of the editor (VS Code in the browser: "
                                 "Terminal > New Terminal): tovi-vscode install"),
                        0),
            0u)
      << c.err;
  EXPECT_EQ(c.out.find("VS Code extension installed."), std::string::npos);
  // The other steps still run; the closing line says what failed.
  EXPECT_NE(c.out.find(skillsLine(kSkillCount + ", " + kFromProgram)), std::string::npos);
  // incomplete() begins with a line break, and the line before it ends with one, so the last pair
  // of breaks marks the border. Adding 1 skips the break that belongs to the previous line and
  // keeps the one that incomplete() starts with.
  EXPECT_EQ(c.out.substr(c.out.rfind("\n\n") + 1), incomplete("extension", false));
}

TEST_F(InstallTest, CodeServerFailureShowsItsErrorOutputUntrimmed) {
  writeFile(machine_->root() / "code-server.fail", "Failed Installing Extensions: bad\n");
  Captured c = run();
  EXPECT_EQ(c.status, 1);
  // The tool's text is passed on with its own line break, so the error ends in two of them: one
  // from the tool and one from the error line.
  EXPECT_EQ(c.err, error("Extension install failed: Failed Installing Extensions: bad\n"));
  EXPECT_EQ(c.out.find("VS Code extension installed."), std::string::npos);
  EXPECT_NE(c.out.find(skillsLine(kSkillCount + ", " + kFromProgram)), std::string::npos);
  EXPECT_EQ(c.out.substr(c.out.rfind("\n\n") + 1), incomplete("extension", false));
}

TEST_F(InstallTest, UnwritableStagingSkipsCodeServer) {
  // The folder does not exist, which hits the two steps that stage a file there, the package and
  // the page.
  machine_->paths.tempDir = (machine_->root() / "no-such-tmp").string();
  Captured c = run();
  EXPECT_EQ(c.status, 1);
  // The page's staging copy fails the same way, after the other steps.
  EXPECT_EQ(c.err, error("Failed to write VSIX: No such file or directory (os error 2)") +
                       error("Failed to write temp file: No such file or directory (os error 2)"));
  // The tool must not be started when there is no staged package to hand to it.
  EXPECT_FALSE(machine_->ran("code-server"));
  EXPECT_NE(c.out.find(skillsLine(kSkillCount + ", " + kFromProgram)), std::string::npos);
  // The failed steps are listed in the order they ran, separated by a comma.
  EXPECT_EQ(c.out.substr(c.out.rfind("\n\n") + 1), incomplete("extension, paste script", false));
}

TEST_F(InstallTest, BashrcIsAppendedOnceAndNeverCreated) {
  // Starts with a line break of its own. After "alias ll='ls -l'" without an end it finishes that
  // line, and after a complete line it leaves a blank one, so the block never runs into the user's
  // last command.
  const std::string added =
      "\n# tovi-vscode completions\n"
      "command -v tovi-vscode >/dev/null && eval \"$(tovi-vscode completions bash 2>/dev/null)\"\n";
  // before and after are optional because a missing file and an empty file behave differently: an
  // empty one gets the block, a missing one stays missing.
  struct Case {
    std::string name;
    std::optional<std::string> before;  // nullopt: no .bashrc
    std::optional<std::string> after;
    bool announced;
  };
  const std::vector<Case> cases = {
      {"ends with a line break", "alias ll='ls -l'\n", "alias ll='ls -l'\n" + added, true},
      {"last line unended", "alias ll='ls -l'", "alias ll='ls -l'" + added, true},
      {"empty", "", added, true},
      {"marker present", "x\n# tovi-vscode completions\n", "x\n# tovi-vscode completions\n", false},
      // Read as bytes: a second install must not add a second block.
      {"not UTF-8, marker present", "\xff\n# tovi-vscode completions\n",
       "\xff\n# tovi-vscode completions\n", false},
      {"not UTF-8, no marker", "caf\xe9\n", "caf\xe9\n" + added, true},
      {"missing", std::nullopt, std::nullopt, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const fs::path bashrc = machine_->home() / ".bashrc";
    // The cases share one machine, so the file is removed first. Otherwise the "missing" case
    // would find what an earlier case left.
    fs::remove(bashrc);
    if (tc.before) writeFile(bashrc, *tc.before);
    Captured c = capture([&] { return installBashCompletions(machine_->paths) ? 0 : 1; });
    // A missing .bashrc is no failure: the completion file is what bash loads.
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.err, "");
    if (tc.after) {
      EXPECT_EQ(readFile(bashrc), *tc.after);
    } else {
      EXPECT_FALSE(fs::exists(bashrc));
      EXPECT_NE(c.out.find("No .bashrc to add the loader line to"), std::string::npos);
    }
    // True in both directions: the line must appear when the block was added, and must not when
    // the marker was found or there is no file.
    EXPECT_EQ(c.out.find("Bash completions added to .bashrc") != std::string::npos, tc.announced);
    EXPECT_NE(c.out.find("Bash completions installed to"), std::string::npos);
  }
}

TEST_F(InstallTest, CompletionFileThatCannotBeWrittenFailsTheRunAfterEveryStep) {
  // A plain file stands where the folder for completions is needed, so only the completion file
  // fails.
  writeFile(machine_->home() / ".local/share/bash-completion", "in the way");
  Captured c = run();
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.err, error("Failed to write completions: Not a directory (os error 20)") +
                       hint("tovi-vscode reload"));
  // The loader line is still added to .bashrc although the completion file failed, so the two
  // halves of the step do not depend on each other. The failed step is named once in the closing
  // line.
  EXPECT_EQ(splitNotes(c.out).first,
            ok("VS Code extension installed.") + skillsLine(kSkillCount + ", " + kFromProgram) +
                ok("Bash completions added to .bashrc") +
                ok("Browser scripts updated in " + out::cyan("workbench.html")) +
                incomplete("bash completion") + "\n" + std::string(mcp::kRegistration));
}

TEST_F(InstallTest, LegacyScriptFileIsRemovedSilently) {
  const fs::path legacy = machine_->home() / ".local/share/tovi-vscode/screenshot.js";
  writeFile(legacy, "old");
  Captured c = run();
  EXPECT_FALSE(fs::exists(legacy));
  // Standard error holds the usual hint and nothing else, so the removal is not announced there.
  EXPECT_EQ(c.err, hint("tovi-vscode reload"));
}

TEST_F(InstallTest, WorkbenchFailuresAreReportedAndFailTheRun) {
  struct Case {
    std::string name;
    // Damages a fresh machine. It has to run after SetUp(), which writes a good page and would
    // undo the damage.
    std::function<void(FakeMachine&)> arrange;
    std::string expectedErr;
    bool pageHint;  // the page could not be read: a hint names it
  };
  const std::vector<Case> cases = {
      {"page missing", [](FakeMachine& m) { fs::remove(m.paths.workbenchHtml); },
       error("Could not read workbench.html: No such file or directory (os error 2)"), true},
      {"page not UTF-8",
       [](FakeMachine& m) { writeFile(m.paths.workbenchHtml, "<html>\xff</html>"); },
       error("Could not read workbench.html: stream did not contain valid UTF-8"), true},
      {"sudo refuses",
       [](FakeMachine& m) { writeFile(m.root() / "sudo.fail", "sudo: a password is required\n"); },
       error("sudo cp failed: sudo: a password is required\n"), false},
      {"no sudo", [](FakeMachine& m) { m.paths.sudo = (m.root() / "no/sudo").string(); },
       error("Could not run sudo: No such file or directory (os error 2)"), false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    SetUp();
    tc.arrange(*machine_);
    // Read after arrange, so the comparison below is with the damaged state. A missing page counts
    // as "", and as "" again afterwards, which means the run must not create one.
    std::string before =
        fs::exists(machine_->paths.workbenchHtml) ? readFile(machine_->paths.workbenchHtml) : "";
    Captured c = run();
    EXPECT_EQ(c.status, 1);
    const std::string pageHint =
        hint("code-server may have been updated; the screenshot paste needs this page (" +
             machine_->paths.workbenchHtml + ").");
    // The order is fixed: the error, then the hint naming the page if it could not be read, then
    // the reload hint, which comes at the end because the extension was installed.
    EXPECT_EQ(c.err, tc.expectedErr + (tc.pageHint ? pageHint : "") + hint("tovi-vscode reload"));
    EXPECT_EQ(
        fs::exists(machine_->paths.workbenchHtml) ? readFile(machine_->paths.workbenchHtml) : "",
        before);
    EXPECT_NE(c.out.find(incomplete("paste script")), std::string::npos) << c.out;
    // The staged copy of the page has to be removed as well when sudo fails or cannot be started.
    EXPECT_TRUE(fs::is_empty(machine_->paths.tempDir));
  }
}

TEST(InstallHome, HomeComesFromTheEnvironmentExactlyOrFallsBack) {
  const char* saved = std::getenv("HOME");
  // Copied at once, because the pointer from getenv may no longer be valid after setenv or
  // unsetenv changes the variable. Further down, saved only tells whether there was a value.
  std::string keep = saved ? saved : "";
  struct Case {
    const char* value;  // nullptr: unset
    std::string expected;
  };
  // The value is taken as it is: a trailing slash stays, and an empty string stays empty. The
  // fallback applies only when HOME is unset or is not valid UTF-8, as with the \xff byte.
  const std::vector<Case> cases = {
      {"/home/alice", "/home/alice"}, {"/home/bob/", "/home/bob/"}, {"", ""},
      {nullptr, "/home/tovi"},        {"/home/\xff", "/home/tovi"},
  };
  for (const auto& tc : cases) {
    if (tc.value) {
      ::setenv("HOME", tc.value, 1);
    } else {
      ::unsetenv("HOME");
    }
    EXPECT_EQ(productionPaths().home, tc.expected);
  }
  if (saved) ::setenv("HOME", keep.c_str(), 1);
}

TEST(InstallPathsTest, ProductionPathsAndTheWikiOverride) {
  ::unsetenv("TOVI_VSCODE_WIKI_URL");
  // Called with the override unset, so the wiki address checked below is the built-in one.
  InstallPaths p = productionPaths();
  EXPECT_EQ(p.codeServerCli, "/usr/lib/code-server/lib/vscode/bin/remote-cli/code-server");
  EXPECT_EQ(p.workbenchHtml,
            "/usr/lib/code-server/lib/vscode/out/vs/code/browser/workbench/workbench.html");
  EXPECT_EQ(p.tempDir, "/tmp");
  EXPECT_EQ(p.sudo, "sudo");
  EXPECT_EQ(p.wikiFilesUrl, "https://wiki.tovi.dev/api/v1/pages/tovi-vscode/files");
  ::setenv("TOVI_VSCODE_WIKI_URL", "https://mirror.example/files", 1);
  // Calls productionPaths() again instead of using p, since the variable is read when the paths
  // are made and p keeps the earlier address.
  EXPECT_EQ(productionPaths().wikiFilesUrl, "https://mirror.example/files");
  ::unsetenv("TOVI_VSCODE_WIKI_URL");
}

}  // namespace
}  // namespace tovi::installer::testing

namespace tovi::installer::testing {
namespace {

// Through the built program (a run that gets further would reach the
// system's code-server and page, so only this one goes through it).
TEST(InstallCommand, WithoutTheEditorsCliSocketItStopsWithStatusOne) {
  tovi::testing::TempDir home;
  tovi::testing::RunOptions o;
  // HOME points to an empty folder, which keeps the real home out of the run and makes the last
  // check possible. The wiki address leads to a local port, so a run that went too far would not
  // ask the public wiki.
  o.env = {{"HOME", home.path().string()}, {"TOVI_VSCODE_WIKI_URL", "https://127.0.0.1:1/none"}};
  tovi::testing::ProgramResult r = tovi::testing::runProgram({"install"}, o);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("VSCODE_IPC_HOOK_CLI is not set"), std::string::npos) << r.err;
  // Nothing at all may be created in the home folder, neither skills nor completions, which shows
  // that the command stopped before its first step.
  EXPECT_TRUE(fs::is_empty(home.path()));
}

}  // namespace
}  // namespace tovi::installer::testing
