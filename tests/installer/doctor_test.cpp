// doctor's verdicts from prepared states: each row spoils one fact of a
// healthy machine and names the check that must say so, with its status
// and a piece of its fix.
#include "installer/doctor.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/version.h"

namespace tovi::installer {
namespace {

// Feeds hand-built DoctorFacts to verdicts() and compares the checks that come back. healthy()
// puts together one consistent set of facts from folder(), file() and liveWindow(); each test
// takes a fresh set, usually changes a few fields, and looks at the resulting checks, often by
// name through find(). The facts refer to each other by port, window id and path, so a value
// changed in healthy() has to change in its counterparts too. Two further tests search the
// rendered report, and the detail and fix texts, for strings that must not appear there.
const std::string kHome = "/home/u";
// One recognisable value shared by the window entries and the chosen window, so that a plain text
// search can tell whether it leaked into a check.
const std::string kSecret(64, 'a');

// The values are positional, so a field added to or moved within PathFacts shifts their meaning
// here and in file(). The two helpers differ in the directory and regular flags, the mode and the
// size.
PathFacts folder(const std::string& path) {
  return {path, true, true, false, 0700, true, 4096};
}
// Mode 0600 is what the rows below count as private; they spoil it with 0644 to get a chmod 600
// fix.
PathFacts file(const std::string& path, std::uint64_t size = 10) {
  return {path, true, false, true, 0600, true, size};
}

// Builds a window that answers as it should. The entry's file name comes from the port, so port
// 8821 gives ".../windows/8821.json", the very path that the rows expect inside an rm fix.
WindowFacts liveWindow(const std::string& id, std::uint16_t port, bool focused) {
  WindowFacts w;
  w.entry.id = id;
  w.entry.port = port;
  w.entry.pid = 100;
  w.entry.folders = {"/work"};
  w.entry.focused = focused;
  w.entry.secret = kSecret;
  w.entry.file = kHome + "/.local/share/tovi-vscode/windows/" + std::to_string(port) + ".json";
  w.file = file(w.entry.file);
  w.state = bridge::EntryState::Live;
  w.refusal = "";
  // The reply carries the program's own version and the same two verbs as programVerbs in
  // healthy(). Either one differing is a finding of its own, see the version and verbs rows.
  w.health = bridge::BridgeReply::success(
      {{"ok", true}, {"version", std::string(base::kVersion)}, {"verbs", {"open", "exec"}}});
  return w;
}

// The base state of each test here. It must give Ok for every check, otherwise a row below could
// pass or fail because of a fact it never touched.
DoctorFacts healthy() {
  DoctorFacts f;
  f.version = std::string(base::kVersion);
  f.selfPath = "/usr/local/bin/tovi-vscode";
  f.onPath = f.selfPath;
  f.onPathIsSelf = true;
  f.homeValue = kHome;
  f.home = kHome;
  f.accountHome = kHome;
  f.dataDir = folder(kHome + "/.local/share/tovi-vscode");
  f.windowsDir = folder(kHome + "/.local/share/tovi-vscode/windows");
  f.windows = {liveWindow("w1aaaa", 8821, true)};
  // The choice repeats the port, id, secret and file of windows[0]. Rows that spoil windows[0]
  // therefore also change what is said about the reached window, and rows that replace the choice
  // must keep the two lists in step themselves.
  f.choice = bridge::WindowChoice{8821, bridge::WindowSource::Registry, "w1aaaa", kSecret,
                                  f.windows[0].entry.file};
  f.programVerbs = {"open", "exec"};
  f.claudeExtension =
      bridge::BridgeReply::success({{"ok", true}, {"found", true}, {"version", "2.0.0"}});
  f.extensionsDir = kHome + "/.local/share/code-server/extensions";
  f.installedVersions = {f.version};
  f.skills = {
      {"tovi-vscode", kHome + "/.claude/skills/tovi-vscode/SKILL.md", SkillState::Same, ""}};
  f.shell = "bash";
  f.completionFile = kHome + "/.local/share/bash-completion/completions/tovi-vscode";
  f.completions = FileState::Current;
  f.loaderInRc = true;
  f.rcFile = kHome + "/.bashrc";
  f.page = "/usr/lib/code-server/workbench.html";
  f.pageScript = FileState::Current;
  f.editorTerminal = true;
  f.claudeCli = "/usr/bin/claude";
  f.claudeSessions = folder(kHome + "/.claude/projects");
  f.queue.file = file(kHome + "/.local/share/tovi-vscode/queue.json");
  f.queue.readable = f.queue.parses = f.queue.isArray = true;
  f.queue.items = 2;
  return f;
}

// Returns a pointer into the caller's vector, so the vector must outlive it: keep the result of
// verdicts() in a variable first. Gives the first check of that name, or nullptr when there is
// none.
const Check* find(const std::vector<Check>& checks, const std::string& name) {
  for (const auto& c : checks) {
    if (c.check == name) return &c;
  }
  return nullptr;
}

TEST(Doctor, AHealthyMachineIsAllOk) {
  const auto checks = verdicts(healthy());
  for (const auto& c : checks) {
    EXPECT_EQ(c.status, Status::Ok) << c.check << ": " << c.detail;
    EXPECT_EQ(c.fix, "") << c.check;
  }
  EXPECT_EQ(doctorStatus(checks), 0);
  // Stops the test before the next line dereferences the pointer.
  ASSERT_NE(find(checks, "reached window"), nullptr);
  EXPECT_NE(find(checks, "reached window")->detail.find("window w1aaaa on port 8821"),
            std::string::npos);
}

// One row of the table below. spoil changes a fresh healthy() in place, and check is the exact
// name that find() looks up, including the window id where the name has one, as in "window
// w1aaaa".
struct Row {
  const char* what;
  std::function<void(DoctorFacts&)> spoil;
  const char* check;
  Status status;
  const char* fixHas;  // a piece of the fix ("" for none expected)
};

TEST(Doctor, EachSpoiledFactIsNamedWithItsFix) {
  // Several rows may spoil the same fact and name different checks, because one fact can lead to
  // more than one finding. A foreign listener, for example, is a Problem both for "window w1aaaa"
  // and for "reached window", so it has two rows.
  const std::vector<Row> rows = {
      {"not on PATH", [](DoctorFacts& f) { f.onPath.clear(); }, "program", Status::Warning,
       "ln -s"},
      {"another one first on PATH",
       [](DoctorFacts& f) {
         f.onPath = "/opt/old/tovi-vscode";
         f.onPathIsSelf = false;
       },
       "program", Status::Warning, "PATH"},
      {"the registry under the account's home, not HOME",
       [](DoctorFacts& f) {
         // Only HOME moves: accountHome stays /home/u and holds two entries, while the registry
         // under /tmp/other shows none. The fix therefore has to name the account's home and not
         // the present one.
         f.home = "/tmp/other";
         f.homeValue = "/tmp/other";
         f.windows.clear();
         f.accountHomeEntries = 2;
       },
       "home", Status::Warning, "export HOME='/home/u'"},
      {"no registry yet", [](DoctorFacts& f) { f.dataDir.exists = false; }, "registry",
       Status::Warning, "tovi-vscode install"},
      {"registry folder open to others", [](DoctorFacts& f) { f.dataDir.mode = 0755; }, "registry",
       Status::Problem, "chmod 700 '/home/u/.local/share/tovi-vscode'"},
      {"registry folder of another user", [](DoctorFacts& f) { f.dataDir.ours = false; },
       "registry", Status::Problem, "rm -r"},
      {"windows folder open to others", [](DoctorFacts& f) { f.windowsDir.mode = 0777; },
       "windows folder", Status::Problem, "chmod 700"},
      {"an entry readable by others", [](DoctorFacts& f) { f.windows[0].file.mode = 0644; },
       "window w1aaaa", Status::Problem, "chmod 600"},
      {"a stale entry", [](DoctorFacts& f) { f.windows[0].state = bridge::EntryState::Dead; },
       "window w1aaaa", Status::Warning, "rm '/home/u/.local/share/tovi-vscode/windows/8821.json'"},
      {"a hung window", [](DoctorFacts& f) { f.windows[0].state = bridge::EntryState::Silent; },
       "window w1aaaa", Status::Warning, "reload"},
      {"a foreign listener",
       [](DoctorFacts& f) {
         f.windows[0].refusal =
             "The listener on 127.0.0.1:8821 belongs to another user (uid 1001).";
         // An empty health means there is no answer at all. That is a different state from
         // BridgeReply::fail, used further down, which holds a reply with the reason it failed.
         f.windows[0].health.reset();
       },
       "window w1aaaa", Status::Problem, "rm '/home/u/.local/share/tovi-vscode/windows/8821.json'"},
      {"the reached window's port held by another user",
       [](DoctorFacts& f) {
         f.windows[0].refusal =
             "The listener on 127.0.0.1:8821 belongs to another user (uid 1001).";
         f.windows[0].health.reset();
       },
       "reached window", Status::Problem,
       "rm '/home/u/.local/share/tovi-vscode/windows/8821.json'"},
      {"the reached window not answering",
       [](DoctorFacts& f) {
         // The entry's state stays Live; only the health reply fails. As the choice points at this
         // same window, the failure counts as a Problem of the reached window.
         f.windows[0].health = bridge::BridgeReply::fail("timed out", bridge::Problem::TimedOut);
       },
       "reached window", Status::Problem, "reload"},
      {"an entry without a secret", [](DoctorFacts& f) { f.windows[0].entry.secret.reset(); },
       "window w1aaaa", Status::Problem, "tovi-vscode install"},
      {"a secret the window refuses",
       [](DoctorFacts& f) {
         f.windows[0].health =
             bridge::BridgeReply::fail("wrong secret", bridge::Problem::Unauthorized);
       },
       "window w1aaaa", Status::Problem, "reload"},
      {"a version mismatch",
       [](DoctorFacts& f) { f.windows[0].health->value->at("version") = "0.9.0"; },
       "extension w1aaaa", Status::Warning, "tovi-vscode --window w1aaaa reload"},
      {"verbs the program uses missing",
       [](DoctorFacts& f) { f.windows[0].health->value->at("verbs") = {"open"}; },
       "extension w1aaaa", Status::Problem, "tovi-vscode install"},
      {"something else answering health",
       [](DoctorFacts& f) { f.windows[0].health->value->erase("version"); }, "extension w1aaaa",
       Status::Problem, "tovi-vscode install"},
      {"no window reachable",
       [](DoctorFacts& f) {
         f.choice.reset();
         // The failure text carries its own hint after the line break, and the fix is expected to
         // contain that hint's words.
         f.choiceFailure = "No VS Code window is registered.\nHint: Open VS Code.";
       },
       "reached window", Status::Problem, "Open VS Code."},
      {"TOVI_VSCODE_PORT names a window nobody looks at",
       [](DoctorFacts& f) {
         // The added window is not focused while w1aaaa still is. The choice then moves to 8822 by
         // way of the port variable, so the program would reach a window other than the focused
         // one, and the fix is to unset the variable.
         f.windows.push_back(liveWindow("w2bbbb", 8822, false));
         f.choice =
             bridge::WindowChoice{8822, bridge::WindowSource::PortVariable, "w2bbbb", kSecret, ""};
         f.selection.portValue = "8822";
       },
       "reached window", Status::Warning, "unset TOVI_VSCODE_PORT"},
      {"only the port file",
       [](DoctorFacts& f) {
         f.choice =
             bridge::WindowChoice{8821, bridge::WindowSource::Fallback, {}, kSecret, "port.json"};
       },
       "reached window", Status::Warning, "tovi-vscode install"},
      {"a stale port file",
       [](DoctorFacts& f) {
         f.portFile = file(kHome + "/.local/share/tovi-vscode/port.json");
         // No registered window has port 9999, as the only one is on 8821, which makes the port
         // file stale.
         f.portFilePort = 9999;
       },
       "port file", Status::Warning, "rm '/home/u/.local/share/tovi-vscode/port.json'"},
      {"extension not running, older one installed",
       [](DoctorFacts& f) {
         // Without a running window there is no health reply to read a version from, so the check
         // falls to the installed versions. The fallback choice keeps a window chosen although the
         // registry is empty.
         f.windows.clear();
         f.choice =
             bridge::WindowChoice{8821, bridge::WindowSource::Fallback, {}, kSecret, "port.json"};
         f.installedVersions = {"0.9.0"};
       },
       "extension installed", Status::Warning, "tovi-vscode install"},
      {"missing skills", [](DoctorFacts& f) { f.skills[0].state = SkillState::Missing; }, "skills",
       Status::Warning, "tovi-vscode install"},
      {"skills of another version",
       [](DoctorFacts& f) {
         f.skills[0].state = SkillState::OtherVersion;
         f.skills[0].notTaken = "tovi-vscode frobnicate";
       },
       "skills", Status::Warning, "tovi-vscode install"},
      {"no bash completion file", [](DoctorFacts& f) { f.completions = FileState::Missing; },
       "completions", Status::Warning, "tovi-vscode install"},
      {"an older bash completion file", [](DoctorFacts& f) { f.completions = FileState::Outdated; },
       "completions", Status::Warning, "tovi-vscode install"},
      {"zsh without the loader",
       [](DoctorFacts& f) {
         // Shell, rc file and loader change together. The completion file itself stays Current, so
         // the warning has to come from the missing loader line.
         f.shell = "zsh";
         f.rcFile = kHome + "/.zshrc";
         f.loaderInRc = false;
       },
       "completions", Status::Warning, "tovi-vscode completions zsh"},
      {"no paste script in the page", [](DoctorFacts& f) { f.pageScript = FileState::Missing; },
       "page script", Status::Warning, "tovi-vscode install"},
      {"an older paste script", [](DoctorFacts& f) { f.pageScript = FileState::Outdated; },
       "page script", Status::Warning, "tovi-vscode install"},
      {"install needed outside an editor terminal",
       [](DoctorFacts& f) {
         f.editorTerminal = false;
         // Being outside an editor terminal is not enough for a warning, as the next test shows.
         // It takes something that install would have to repair, here the missing page script.
         f.pageScript = FileState::Missing;
       },
       "editor terminal", Status::Warning, "Terminal > New Terminal"},
      {"no claude CLI", [](DoctorFacts& f) { f.claudeCli.clear(); }, "claude cli", Status::Warning,
       "npm install"},
      {"no claude extension",
       [](DoctorFacts& f) {
         f.claudeExtension = bridge::BridgeReply::success({{"ok", true}, {"found", false}});
       },
       "claude extension", Status::Warning, "tovi-vscode extensions install anthropic.claude-code"},
      {"an unreadable queue file", [](DoctorFacts& f) { f.queue.readable = false; }, "queue file",
       Status::Problem, "rm '/home/u/.local/share/tovi-vscode/queue.json'"},
      {"a queue file that is a folder",
       [](DoctorFacts& f) {
         // Both flags flip because a path is one or the other. The fix changes with them: a folder
         // needs rm -r where the unreadable file above gets a plain rm.
         f.queue.file.regular = false;
         f.queue.file.directory = true;
         f.queue.readable = false;
       },
       "queue file", Status::Problem, "rm -r"},
      {"a queue file open to others", [](DoctorFacts& f) { f.queue.file.mode = 0644; },
       "queue file", Status::Problem, "chmod 600"},
      {"a queue file that is not JSON",
       [](DoctorFacts& f) { f.queue.parses = f.queue.isArray = false; }, "queue file",
       Status::Warning, "rm"},
      {"a queue file holding an object", [](DoctorFacts& f) { f.queue.isArray = false; },
       "queue file", Status::Warning, "rm"},
  };
  for (const Row& row : rows) {
    // A fresh copy for each row, so that spoiled facts never add up from one row to the next.
    DoctorFacts f = healthy();
    row.spoil(f);
    const auto checks = verdicts(f);
    const Check* c = find(checks, row.check);
    ASSERT_NE(c, nullptr) << row.what;
    EXPECT_EQ(c->status, row.status) << row.what << ": " << c->detail;
    EXPECT_NE(c->fix.find(row.fixHas), std::string::npos) << row.what << ": fix is " << c->fix;
    // Only a Problem makes the exit status 1. A Warning row thus also fails if some other check
    // turns into a Problem as a side effect of the spoiled fact.
    EXPECT_EQ(doctorStatus(checks), row.status == Status::Problem ? 1 : 0) << row.what;
  }
}

// Counterpart of the "install needed outside an editor terminal" row: the same false flag with
// nothing left to install stays Ok.
TEST(Doctor, NothingNeedsInstallingOutsideAnEditorTerminalIsOk) {
  DoctorFacts f = healthy();
  f.editorTerminal = false;
  const auto checks = verdicts(f);
  EXPECT_EQ(find(checks, "editor terminal")->status, Status::Ok);
}

TEST(Doctor, TheReportIsOneLinePerFindingWhatTheEntriesHold) {
  DoctorFacts f = healthy();
  // A folder name from a registry entry that tries to forge a line and move the cursor.
  f.windows[0].entry.folders = {"/work\nok       fake  all good\x1b[2J"};
  const std::string text = renderChecks(verdicts(f));
  EXPECT_EQ(text.find("\nok       fake"), std::string::npos) << text;
  EXPECT_EQ(text.find("\x1b[2J"), std::string::npos) << text;
  // The line break must show up as the four characters \x0a, so the forged "ok" stays on the line
  // of the finding it belongs to. Checking for the escaped form also proves that the folder name
  // was printed and not simply dropped.
  EXPECT_NE(text.find("/work\\x0aok"), std::string::npos) << text;
}

TEST(Doctor, TheSecretIsNeverInTheReport) {
  DoctorFacts f = healthy();
  f.windows.push_back(liveWindow("w2bbbb", 8822, false));
  // A refused secret on the second window adds a failing check, whose detail and fix are searched
  // along with those of the healthy ones.
  f.windows[1].health = bridge::BridgeReply::fail("wrong secret", bridge::Problem::Unauthorized);
  for (const auto& c : verdicts(f)) {
    EXPECT_EQ(c.detail.find(kSecret), std::string::npos) << c.check;
    EXPECT_EQ(c.fix.find(kSecret), std::string::npos) << c.check;
  }
}

}  // namespace
}  // namespace tovi::installer
