// The install sequence against a temporary tree, fake code-server and sudo
// tools and a local HTTPS wiki.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

#include "base/output.h"
#include "cli/command_tree.h"
#include "helpers.h"
#include "installer/completions.h"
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
// "7/7": every sub-skill installed.
const std::string kAllSkills =
    std::to_string(kSubSkills.size()) + "/" + std::to_string(kSubSkills.size());

// The closing lines, then how to register the MCP server.
const std::string kClosing =
    "\n\x1b[1mInstall complete.\x1b[0m Reload VS Code to activate the extension:\n\n" +
    std::string(mcp::kRegistration);

const std::string kFreshPage =
    "<!DOCTYPE html>\n<html>\n<head></head>\n<body>\n<script "
    "src=\"./workbench.js\"></script>\n</body>\n</html>\n";

class InstallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    wiki_ = std::make_unique<HttpsWiki>();
    ::setenv("SSL_CERT_FILE", wiki_->certFile().c_str(), 1);
    // A proxy set for the machine must not stand between us and 127.0.0.1.
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  }
  static void TearDownTestSuite() { wiki_.reset(); }

  void SetUp() override {
    fs::remove_all(wiki_->filesDir());
    wiki_->put("SKILL.md", mainDoc_);
    for (auto name : kSubSkills)
      wiki_->put("skills/" + std::string(name) + "/SKILL.md", "# " + std::string(name) + "\n");
    machine_ = std::make_unique<FakeMachine>(wiki_->filesUrl());
    writeFile(machine_->home() / ".bashrc", "export EDITOR=vi\n");
    writeFile(machine_->paths.workbenchHtml, kFreshPage);
  }

  Captured run() {
    return capture([&] { return runInstallSequence(machine_->paths); });
  }

  std::string skillPath(const std::string& name = "tovi-vscode") const {
    return machine_->paths.home + "/.claude/skills/" + name + "/SKILL.md";
  }
  std::string completionFile() const {
    return machine_->paths.home + "/.local/share/bash-completion/completions/tovi-vscode";
  }

  static std::unique_ptr<HttpsWiki> wiki_;
  std::unique_ptr<FakeMachine> machine_;
  std::string mainDoc_ = "---\nname: tovi-vscode\n---\nbody\n";
};

std::unique_ptr<HttpsWiki> InstallTest::wiki_;

TEST_F(InstallTest, FreshRunDoesEveryStepAndASecondRunChangesNothingMore) {
  Captured first = run();
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, ok("VS Code extension installed.") +
                           ok("Skill installed to " + out::cyan(skillPath()) + " (" +
                              std::to_string(mainDoc_.size()) + " bytes from wiki)") +
                           ok("Skill pack: " + kAllSkills + " sub-skills installed from wiki.") +
                           ok("Bash completions installed to " + out::cyan(completionFile())) +
                           ok("Bash completions added to .bashrc") +
                           ok("Browser scripts updated in " + out::cyan("workbench.html")) +
                           kClosing);
  EXPECT_EQ(first.err, hint("tovi-vscode reload"));

  EXPECT_EQ(readFile(skillPath()), mainDoc_);
  for (auto name : kSubSkills)
    EXPECT_EQ(readFile(skillPath(std::string(name))), "# " + std::string(name) + "\n");
  EXPECT_EQ(readFile(completionFile()),
            *completionScript(cli::commandTree(), "bash", "tovi-vscode"));
  EXPECT_EQ(readFile(machine_->home() / ".bashrc"),
            "export EDITOR=vi\n\n# tovi-vscode completions\n"
            "command -v tovi-vscode >/dev/null && eval \"$(tovi-vscode completions bash "
            "2>/dev/null)\"\n");
  std::string page = readFile(machine_->paths.workbenchHtml);
  EXPECT_EQ(page, kFreshPage.substr(0, kFreshPage.rfind("</html>")) +
                      pasteBlock(kPasteInterceptorScript) + "</html>");

  Captured second = run();
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, ok("VS Code extension installed.") +
                            ok("Skill installed to " + out::cyan(skillPath()) + " (" +
                               std::to_string(mainDoc_.size()) + " bytes from wiki)") +
                            ok("Skill pack: " + kAllSkills + " sub-skills installed from wiki.") +
                            ok("Bash completions installed to " + out::cyan(completionFile())) +
                            ok("Browser scripts already up to date.") + kClosing);
  EXPECT_EQ(readFile(machine_->paths.workbenchHtml), page);
  // sudo ran for the first run only.
  EXPECT_EQ(machine_->args("sudo").find('\n'), machine_->args("sudo").size() - 1);
}

TEST_F(InstallTest, InstallsTheRepositorysSkillDocuments) {
  const fs::path docs = fs::path(TOVI_SOURCE_DIR) / "docs/skills";
  wiki_->put("SKILL.md", readFile(docs / "tovi-vscode/SKILL.md"));
  for (auto name : kSubSkills) {
    wiki_->put("skills/" + std::string(name) + "/SKILL.md",
               readFile(docs / std::string(name) / "SKILL.md"));
  }
  Captured c = run();
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(readFile(skillPath()), readFile(docs / "tovi-vscode/SKILL.md"));
  for (auto name : kSubSkills) {
    EXPECT_EQ(readFile(skillPath(std::string(name))),
              readFile(docs / std::string(name) / "SKILL.md"))
        << name;
  }
}

TEST_F(InstallTest, PackageIsStagedPrivatelyAndRemovedAfterInstall) {
  ASSERT_FALSE(kEmbeddedVsix.empty()) << "this build carries no extension package";
  run();
  std::string args = machine_->args("code-server");
  const std::string prefix = "--install-extension " + machine_->paths.tempDir + "/tovi-vscode-";
  ASSERT_EQ(args.rfind(prefix, 0), 0u) << args;
  EXPECT_NE(args.find("/tovi-vscode-embedded.vsix\n"), std::string::npos) << args;
  EXPECT_EQ(readFile(machine_->root() / "installed.mode"), "600\n");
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
  EXPECT_EQ(readFile(victim), "untouched");
  EXPECT_NE(c.out.find("Browser scripts updated in"), std::string::npos);
}

TEST_F(InstallTest, MissingCodeServerIsReportedAndTheRunGoesOn) {
  machine_->paths.codeServerCli = (machine_->root() / "no/such/code-server").string();
  Captured c = run();
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.err.substr(0, c.err.find('\n') + 1),
            error("Could not run code-server: No such file or directory (os error 2)"));
  EXPECT_NE(c.out.find("Skill pack: " + kAllSkills), std::string::npos);
  EXPECT_NE(c.out.find("Browser scripts updated in"), std::string::npos);
  EXPECT_NE(c.out.find("Install complete."), std::string::npos);
}

// Outside a terminal of the editor code-server's CLI says so on standard
// output and exits 0 having installed nothing.
TEST_F(InstallTest, OutsideAnEditorTerminalNothingIsInstalled) {
  machine_->paths.ipcHook.clear();
  Captured c = run();
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(c.err,
            error("install must run in a terminal of the editor: VSCODE_IPC_HOOK_CLI is not set "
                  "here, so code-server cannot install the extension. Nothing was installed.") +
                hint("run it in a terminal of the editor (VS Code in the browser: Terminal > New "
                     "Terminal): tovi-vscode install"));
  EXPECT_FALSE(machine_->ran("code-server"));
  EXPECT_FALSE(fs::exists(skillPath()));
  EXPECT_EQ(readFile(machine_->home() / ".bashrc"), "export EDITOR=vi\n");
  EXPECT_EQ(readFile(machine_->paths.workbenchHtml), kFreshPage);
}

TEST_F(InstallTest, CodeServerRefusalOnStandardOutputFailsTheRun) {
  writeFile(machine_->root() / "code-server.refuse",
            "Command is only available in WSL or inside a Visual Studio Code terminal.\n");
  Captured c = run();
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.err.rfind(error("VS Code extension not installed: code-server answered \"Command is "
                              "only available in WSL or inside a Visual Studio Code terminal.\"") +
                            hint("run it in a terminal of the editor (VS Code in the browser: "
                                 "Terminal > New Terminal): tovi-vscode install"),
                        0),
            0u)
      << c.err;
  EXPECT_EQ(c.out.find("VS Code extension installed."), std::string::npos);
  // The other steps still run; only the closing line, which would claim success, is left out.
  EXPECT_NE(c.out.find("Skill pack: " + kAllSkills), std::string::npos);
  EXPECT_EQ(c.out.find("Install complete."), std::string::npos);
}

TEST_F(InstallTest, CodeServerFailureShowsItsErrorOutputUntrimmed) {
  writeFile(machine_->root() / "code-server.fail", "Failed Installing Extensions: bad\n");
  Captured c = run();
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.err.rfind(error("Extension install failed: Failed Installing Extensions: bad\n"), 0),
            0u)
      << c.err;
  EXPECT_EQ(c.out.find("VS Code extension installed."), std::string::npos);
  EXPECT_NE(c.out.find("Skill installed to"), std::string::npos);
}

TEST_F(InstallTest, UnwritableStagingSkipsCodeServer) {
  machine_->paths.tempDir = (machine_->root() / "no-such-tmp").string();
  Captured c = run();
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.err.rfind(error("Failed to write VSIX: No such file or directory (os error 2)"), 0),
            0u)
      << c.err;
  EXPECT_FALSE(machine_->ran("code-server"));
  EXPECT_NE(c.out.find("Skill installed to"), std::string::npos);
  // The page's staging copy fails the same way, after the other steps.
  EXPECT_NE(c.err.find(error("Failed to write temp file: No such file or directory (os error 2)")),
            std::string::npos);
}

TEST_F(InstallTest, MainDocumentNotFoundAbortsWithStatusTwoAfterTheExtension) {
  fs::remove(wiki_->filesDir() / "SKILL.md");
  Captured c = run();
  EXPECT_EQ(c.status, 2);
  const std::string url = wiki_->filesUrl() + "/SKILL.md";
  EXPECT_EQ(c.out, ok("VS Code extension installed."));
  EXPECT_EQ(c.err,
            error("install aborted \xe2\x80\x94 wiki returned HTTP 404 for " + url) +
                hint("SKILL.md is fetched from the wiki at install time (no embedded fallback).") +
                hint("Check connectivity to mirror.example and retry `tovi-vscode install`."));
  EXPECT_FALSE(fs::exists(completionFile()));
  EXPECT_EQ(readFile(machine_->home() / ".bashrc"), "export EDITOR=vi\n");
  EXPECT_EQ(readFile(machine_->paths.workbenchHtml), kFreshPage);
  EXPECT_FALSE(machine_->ran("sudo"));
}

TEST_F(InstallTest, UnreachableOrUntrustedWikiAborts) {
  struct Case {
    std::string name;
    std::string url;
    std::string reasonStart;
  };
  // A port nobody listens on: take one from a closed socket of the stand-in's
  // neighbourhood is fragile, so use port 1, which needs root to serve.
  const std::vector<Case> cases = {
      {"closed port", "https://127.0.0.1:1/api/v1/pages/tovi-vscode/files",
       "could not reach https://127.0.0.1:1/api/v1/pages/tovi-vscode/files/SKILL.md: "},
      {"plain http",
       "http://127.0.0.1:" + std::to_string(wiki_->port()) + "/api/v1/pages/tovi-vscode/files",
       "could not reach http://127.0.0.1:" + std::to_string(wiki_->port()) +
           "/api/v1/pages/tovi-vscode/files/SKILL.md: "},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    machine_->paths.wikiFilesUrl = tc.url;
    Captured c = run();
    EXPECT_EQ(c.status, 2);
    EXPECT_NE(c.err.find("install aborted \xe2\x80\x94 " + tc.reasonStart), std::string::npos)
        << c.err;
  }

  // Without the test's certificate in the trusted bundle, TLS fails.
  ::setenv("SSL_CERT_FILE", "/dev/null", 1);
  machine_->paths.wikiFilesUrl = wiki_->filesUrl();
  Captured c = run();
  ::setenv("SSL_CERT_FILE", wiki_->certFile().c_str(), 1);
  EXPECT_EQ(c.status, 2);
  EXPECT_NE(c.err.find("install aborted \xe2\x80\x94 could not reach " + wiki_->filesUrl() +
                       "/SKILL.md: "),
            std::string::npos)
      << c.err;
}

TEST_F(InstallTest, SubSkillFailuresAreCountedAndSkipped) {
  fs::remove(wiki_->filesDir() / "skills/tovi-vscode-exec/SKILL.md");
  fs::remove(wiki_->filesDir() / "skills/tovi-vscode-modes/SKILL.md");
  // A file where the skill's folder should be makes its write fail.
  writeFile(machine_->home() / ".claude/skills/tovi-vscode-queue", "in the way");
  Captured c = run();
  EXPECT_EQ(c.status, 0);
  EXPECT_NE(c.err.find(error("sub-skill tovi-vscode-exec: fetch failed: HTTP status 404")),
            std::string::npos)
      << c.err;
  EXPECT_NE(
      c.err.find(error("sub-skill tovi-vscode-queue: write failed: Not a directory (os error 20)")),
      std::string::npos)
      << c.err;
  EXPECT_NE(c.err.find(error("sub-skill tovi-vscode-modes: fetch failed: HTTP status 404")),
            std::string::npos);
  EXPECT_NE(c.out.find(ok("Skill pack: " + std::to_string(kSubSkills.size() - 3) + "/" + std::to_string(kSubSkills.size()) + " sub-skills installed from wiki.")), std::string::npos);
}

TEST_F(InstallTest, MainDocumentBodiesAreStoredAsValidUtf8) {
  struct Case {
    std::string body;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
  };
  for (const auto& tc : cases) {
    wiki_->put("SKILL.md", tc.body);
    Captured c = run();
    EXPECT_EQ(readFile(skillPath()), tc.stored);
    EXPECT_NE(c.out.find(" (" + std::to_string(tc.stored.size()) + " bytes from wiki)"),
              std::string::npos)
        << c.out;
  }
}

TEST_F(InstallTest, MainDocumentThatCannotBeStoredIsNotFatal) {
  writeFile(machine_->home() / ".claude/skills/tovi-vscode", "in the way");
  Captured c = run();
  EXPECT_EQ(c.status, 0);
  EXPECT_NE(c.err.find(error("Failed to write skill: Not a directory (os error 20)")),
            std::string::npos)
      << c.err;
  EXPECT_NE(c.out.find("Skill pack: " + kAllSkills), std::string::npos);
}

TEST_F(InstallTest, BashrcIsAppendedOnceAndNeverCreated) {
  const std::string added =
      "\n# tovi-vscode completions\n"
      "command -v tovi-vscode >/dev/null && eval \"$(tovi-vscode completions bash 2>/dev/null)\"\n";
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
      {"not UTF-8 reads as empty", "\xff\n# tovi-vscode completions\n",
       "\xff\n# tovi-vscode completions\n" + added, true},
      {"missing", std::nullopt, std::nullopt, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const fs::path bashrc = machine_->home() / ".bashrc";
    fs::remove(bashrc);
    if (tc.before) writeFile(bashrc, *tc.before);
    Captured c = capture([&] {
      installBashCompletions(machine_->paths);
      return 0;
    });
    if (tc.after) {
      EXPECT_EQ(readFile(bashrc), *tc.after);
    } else {
      EXPECT_FALSE(fs::exists(bashrc));
      EXPECT_EQ(c.err, error("Failed to update .bashrc: No such file or directory (os error 2)"));
    }
    EXPECT_EQ(c.out.find("Bash completions added to .bashrc") != std::string::npos, tc.announced);
    EXPECT_NE(c.out.find("Bash completions installed to"), std::string::npos);
  }
}

TEST_F(InstallTest, CompletionFileThatCannotBeWrittenIsReported) {
  writeFile(machine_->home() / ".local/share/bash-completion", "in the way");
  Captured c = capture([&] {
    installBashCompletions(machine_->paths);
    return 0;
  });
  EXPECT_EQ(c.err.rfind(error("Failed to write completions: Not a directory (os error 20)"), 0), 0u)
      << c.err;
  EXPECT_EQ(c.out, ok("Bash completions added to .bashrc"));
}

TEST_F(InstallTest, LegacyScriptFileIsRemovedSilently) {
  const fs::path legacy = machine_->home() / ".local/share/tovi-vscode/screenshot.js";
  writeFile(legacy, "old");
  Captured c = run();
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_EQ(c.err, hint("tovi-vscode reload"));
}

TEST_F(InstallTest, WorkbenchFailuresAreReportedAndNotFatal) {
  struct Case {
    std::string name;
    std::function<void(FakeMachine&)> arrange;
    std::string expectedErr;
    bool pageUnchanged;
  };
  const std::vector<Case> cases = {
      {"page missing", [](FakeMachine& m) { fs::remove(m.paths.workbenchHtml); },
       error("Could not read workbench.html: No such file or directory (os error 2)") +
           hint("code-server may have been updated. This is non-fatal."),
       true},
      {"page not UTF-8",
       [](FakeMachine& m) { writeFile(m.paths.workbenchHtml, "<html>\xff</html>"); },
       error("Could not read workbench.html: stream did not contain valid UTF-8") +
           hint("code-server may have been updated. This is non-fatal."),
       true},
      {"sudo refuses",
       [](FakeMachine& m) { writeFile(m.root() / "sudo.fail", "sudo: a password is required\n"); },
       error("sudo cp failed: sudo: a password is required\n"), true},
      {"no sudo", [](FakeMachine& m) { m.paths.sudo = (m.root() / "no/sudo").string(); },
       error("Could not run sudo: No such file or directory (os error 2)"), true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    SetUp();
    tc.arrange(*machine_);
    std::string before =
        fs::exists(machine_->paths.workbenchHtml) ? readFile(machine_->paths.workbenchHtml) : "";
    Captured c = run();
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.err, tc.expectedErr + hint("tovi-vscode reload"));
    if (tc.pageUnchanged && !before.empty()) {
      EXPECT_EQ(readFile(machine_->paths.workbenchHtml), before);
    }
    EXPECT_NE(c.out.find("Install complete."), std::string::npos);
    EXPECT_TRUE(fs::is_empty(machine_->paths.tempDir));
  }
}

TEST(InstallHome, HomeComesFromTheEnvironmentExactlyOrFallsBack) {
  const char* saved = std::getenv("HOME");
  std::string keep = saved ? saved : "";
  struct Case {
    const char* value;  // nullptr: unset
    std::string expected;
  };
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
  InstallPaths p = productionPaths();
  EXPECT_EQ(p.codeServerCli, "/usr/lib/code-server/lib/vscode/bin/remote-cli/code-server");
  EXPECT_EQ(p.workbenchHtml,
            "/usr/lib/code-server/lib/vscode/out/vs/code/browser/workbench/workbench.html");
  EXPECT_EQ(p.tempDir, "/tmp");
  EXPECT_EQ(p.sudo, "sudo");
  EXPECT_EQ(p.wikiFilesUrl, "https://wiki.tovi.dev/api/v1/pages/tovi-vscode/files");
  EXPECT_NE(p.wikiMirrorHost, "wiki.tovi.dev");
  ::setenv("TOVI_VSCODE_WIKI_URL", "https://mirror.example/files", 1);
  EXPECT_EQ(productionPaths().wikiFilesUrl, "https://mirror.example/files");
  ::unsetenv("TOVI_VSCODE_WIKI_URL");
}

}  // namespace
}  // namespace tovi::installer::testing

namespace tovi::installer::testing {
namespace {

// Through the built program: the dispatcher passes the abort status on, and
// the wiki override and the trusted bundle come from the environment. The
// main document is missing, so the run stops before touching anything but
// the extension step (code-server is not at its system path here).
TEST(InstallCommand, AbortsWithStatusTwoWhenTheWikiLacksTheMainDocument) {
  HttpsWiki wiki;
  tovi::testing::TempDir home;
  tovi::testing::RunOptions o;
  o.env = {{"HOME", home.path().string()},
           {"TOVI_VSCODE_WIKI_URL", wiki.filesUrl()},
           {"SSL_CERT_FILE", wiki.certFile().string()},
           {"VSCODE_IPC_HOOK_CLI", (home.path() / "vscode-ipc-none.sock").string()}};
  tovi::testing::ProgramResult r = tovi::testing::runProgram({"install"}, o);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("install aborted \xe2\x80\x94 wiki returned HTTP 404 for " +
                       wiki.filesUrl() + "/SKILL.md"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Check connectivity to docs.tovi.dev and retry `tovi-vscode install`."),
            std::string::npos);
  EXPECT_FALSE(fs::exists(home.path() / ".local/share/bash-completion"));
  EXPECT_EQ(r.out.find("Install complete."), std::string::npos);
}

TEST(InstallCommand, WithoutTheEditorsCliSocketItStopsWithStatusOne) {
  tovi::testing::TempDir home;
  tovi::testing::RunOptions o;
  o.env = {{"HOME", home.path().string()}, {"TOVI_VSCODE_WIKI_URL", "https://127.0.0.1:1/none"}};
  tovi::testing::ProgramResult r = tovi::testing::runProgram({"install"}, o);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("VSCODE_IPC_HOOK_CLI is not set"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(home.path()));
}

}  // namespace
}  // namespace tovi::installer::testing
