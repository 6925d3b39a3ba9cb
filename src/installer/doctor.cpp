/*
 * Judges the state of the program, its editor windows and its installed pieces, and reports each
 * finding with a status, a detail and a fix. run has gatherFacts collect the facts, verdicts turns
 * them into an ordered list of checks, and that list is printed as text or JSON and decides the
 * exit status. The check functions read only the facts they are given, so a verdict can be
 * followed from a DoctorFacts value alone. Within most of them the first condition that applies
 * returns, which makes the order of the tests their order of importance. The order of the calls in
 * verdicts matters as well, because the editor terminal entry looks back at the install checks
 * before it.
 */
#include "installer/doctor.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "base/output.h"
#include "base/text.h"
#include "bridge/protocol.h"
#include "commands/common.h"

namespace tovi::installer {
namespace {

using nlohmann::json;

const std::string kInstallFix =
    "run tovi-vscode install in a terminal of the editor (Terminal > New Terminal), then "
    "tovi-vscode reload";

// A path as one shell word.
std::string shellWord(std::string_view text) {
  // An apostrophe cannot stand inside single quotes, so it closes them, adds an escaped one and
  // opens them again: it's becomes 'it'\''s'. The fixes are meant to be pasted into a shell, so
  // paths in their commands go through here.
  std::string q = "'";
  for (char c : text) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

std::string octal(unsigned mode) {
  char buf[8];
  // The mask keeps the nine permission bits and drops the file type, so 0100600 prints as 0600.
  // That leaves at most four characters and the terminating zero, which fit in buf.
  std::snprintf(buf, sizeof buf, "0%03o", mode & 0777);
  return buf;
}

std::string firstLine(std::string_view text) {
  // Without a newline find gives npos, and substr then takes the whole text.
  return std::string(text.substr(0, text.find('\n')));
}

// The "Hint:" lines of a failure message, as one step.
std::string hintsOf(std::string_view message) {
  std::vector<std::string> hints;
  std::size_t at = 0;
  // The last line has no newline, so end becomes the size and at ends up one past it, which stops
  // the loop. For "a\nHint: b" the lines start at 0 and 2, then at is 10 and the size 9.
  while (at <= message.size()) {
    std::size_t end = message.find('\n', at);
    if (end == std::string_view::npos) end = message.size();
    std::string_view line = base::trim(message.substr(at, end - at));
    if (line.starts_with("Hint:")) hints.emplace_back(base::trim(line.substr(5)));
    at = end + 1;
  }
  // With no hint lines the result is empty; reachedCheck tests for that and falls back to its
  // general fix.
  return base::join(hints, "; ");
}

std::string oneLine(std::string_view text) { return out::oneLineSafe(text); }

Check ok(std::string check, std::string detail) {
  return {std::move(check), Status::Ok, std::move(detail), {}};
}
Check warning(std::string check, std::string detail, std::string fix) {
  return {std::move(check), Status::Warning, std::move(detail), std::move(fix)};
}
Check problem(std::string check, std::string detail, std::string fix) {
  return {std::move(check), Status::Problem, std::move(detail), std::move(fix)};
}

// A private folder of ours: 0700 at most, as the extension makes it.
Check folderCheck(const std::string& name, const PathFacts& f, const std::string& missingDetail) {
  // A missing folder is only a warning, since it is what a user who has not run the extension yet
  // has. The remaining tests assume that the path exists and run from type to owner to mode.
  if (!f.exists) return warning(name, f.path + " " + missingDetail, kInstallFix);
  if (!f.directory) {
    return problem(name, f.path + " is not a folder; the extension cannot keep its files there",
                   "rm " + shellWord(f.path) + ", then tovi-vscode reload");
  }
  if (!f.ours) {
    return problem(name, f.path + " belongs to another user; the extension will not use it",
                   "remove it as its owner (or root): rm -r " + shellWord(f.path));
  }
  // The mask 077 picks out the bits of group and others. 0750 leaves 050 and is a problem; 0700,
  // or something narrower such as 0500, leaves zero and passes.
  if ((f.mode & 077) != 0) {
    return problem(name,
                   f.path + " has mode " + octal(f.mode) + "; others may read the windows' secrets",
                   "chmod 700 " + shellWord(f.path));
  }
  return ok(name, f.path + " (" + octal(f.mode) + ", yours)");
}

// A file of ours that holds a secret or the queue: 0600 at most.
std::optional<Check> privateFileCheck(const std::string& name, const PathFacts& f) {
  // An empty result means "nothing to complain about" and covers a missing file too. A caller that
  // must tell the two apart tests exists first, as portFileCheck and queueCheck do.
  if (!f.exists) return std::nullopt;
  if (!f.regular || !f.ours) {
    return problem(name,
                   f.path + (f.regular ? " belongs to another user" : " is not a regular file") +
                       "; it is not read",
                   "rm -r " + shellWord(f.path));
  }
  if ((f.mode & 077) != 0) {
    return problem(name, f.path + " has mode " + octal(f.mode) + ", wider than 0600",
                   "chmod 600 " + shellWord(f.path));
  }
  return std::nullopt;
}

std::string windowName(const bridge::WindowEntry& e) {
  return "window " + e.id;
}

std::string foldersText(const std::vector<std::string>& folders) {
  return folders.empty() ? "(no folder)" : base::join(folders, ", ");
}

// The pointer refers into w and is valid only as long as w is. Null stands both for a window that
// was not asked and for one whose answer failed.
const json* healthValue(const WindowFacts& w) {
  return w.health && w.health->ok() ? &*w.health->value : nullptr;
}

void windowChecks(const WindowFacts& w, std::vector<Check>& checks) {
  const auto& e = w.entry;
  const std::string name = windowName(e);
  const std::string port = std::to_string(e.port);
  // The file's own fault does not end the check, so a window can get two entries of the same name:
  // one for the file and one for the state found below.
  if (auto bad = privateFileCheck(name, w.file)) checks.push_back(*bad);
  // From here the first case that applies writes one entry and returns. The later cases rely on
  // that: the secret and the health answer are looked at only for a window that is neither dead
  // nor silent.
  if (w.state == bridge::EntryState::Dead) {
    checks.push_back(warning(
        name,
        "stale entry: port " + port + ", process " + std::to_string(e.pid) +
            " gone or port refusing (" + e.file + ")",
        "rm " + shellWord(e.file) + "  (or tovi-vscode windows, which removes dead entries)"));
    return;
  }
  if (w.state == bridge::EntryState::Silent) {
    checks.push_back(warning(
        name, "port " + port + " takes no connection in time; the window may be busy or hung",
        "reload that VS Code window (Developer: Reload Window)"));
    return;
  }
  // This comes before the secret and health cases, because a listener that belongs to someone else
  // makes both meaningless for this entry. An unset or empty refusal passes on to them.
  if (w.refusal && !w.refusal->empty()) {
    checks.push_back(
        problem(name,
                "the listener on 127.0.0.1:" + port +
                    " is not this user's: " + firstLine(*w.refusal) + " Nothing was sent to it.",
                "the entry is stale and another program holds its port: rm " + shellWord(e.file)));
    return;
  }
  if (!e.secret) {
    checks.push_back(problem(name,
                             "port " + port + ": no readable secret in " + e.file +
                                 "; commands cannot reach this window",
                             kInstallFix));
    return;
  }
  // Without a health result the reason reads "no answer"; with a failed one it is the first line
  // of the failure.
  if (!w.health || !w.health->ok()) {
    const std::string why = w.health ? firstLine(w.health->failure) : "no answer";
    // A refused secret gets its own advice: the window does answer, but the entry does not match
    // it, so removing the entry is the next step if a reload changes nothing.
    if (w.health && w.health->problem == bridge::Problem::Unauthorized) {
      checks.push_back(
          problem(name, "port " + port + " refused the entry's secret: " + why,
                  "reload that VS Code window; if the entry stays, rm " + shellWord(e.file)));
    } else {
      checks.push_back(problem(name, "port " + port + " does not answer /health: " + why,
                               "reload that VS Code window (Developer: Reload Window)"));
    }
    return;
  }
  std::string focus = e.focused ? "focused" : "not focused";
  if (e.focusedAt) focus += ", last focused " + *e.focusedAt;
  checks.push_back(ok(name, "port " + port + ", " + foldersText(e.folders) + "; " + focus +
                                "; alive, answering, secret readable, listener yours"));
}

void extensionCheck(const WindowFacts& w, const DoctorFacts& f, std::vector<Check>& checks) {
  const json* answer = healthValue(w);
  // windowChecks has already reported the reason for each window without a usable answer, so
  // nothing is added here.
  if (answer == nullptr) return;
  const std::string name = "extension " + w.entry.id;
  const auto version = commands::stringMember(*answer, "version");
  if (!version) {
    checks.push_back(problem(
        name, "the health answer names no version: not the tovi-vscode extension", kInstallFix));
    return;
  }
  std::vector<std::string> served;
  // If verbs is absent or not an array, served stays empty and each verb the program uses counts
  // as lacking. Elements that are not strings are passed over.
  if (const json* verbs = commands::member(*answer, "verbs"); verbs && verbs->is_array()) {
    for (const json& v : *verbs) {
      if (v.is_string()) served.push_back(v.get<std::string>());
    }
  }
  std::vector<std::string> lacking;
  for (const auto& v : f.programVerbs) {
    // Only one direction is compared. If the program uses a and b and the window serves a and c, b
    // is lacking and the extra c is of no interest.
    if (std::find(served.begin(), served.end(), v) == served.end()) lacking.push_back(v);
  }
  const bool sameVersion = *version == f.version;
  const std::string versions = "extension v" + *version + ", program v" + f.version;
  const std::string reloadFix =
      kInstallFix + " (or tovi-vscode --window " + w.entry.id + " reload)";
  // Lacking verbs outrank the version: they are a problem even when both versions are equal, since
  // commands that use them would fail. A different version that serves each needed verb is only a
  // warning.
  if (!lacking.empty()) {
    checks.push_back(problem(
        name,
        versions + "; it lacks verbs this program's commands use: " + base::join(lacking, ", "),
        reloadFix));
  } else if (!sameVersion) {
    checks.push_back(
        warning(name, versions + "; every verb the program uses is served", reloadFix));
  } else {
    checks.push_back(ok(name, "v" + *version + ", the program's; serves all " +
                                  std::to_string(f.programVerbs.size()) +
                                  " verbs the program uses"));
  }
}

std::string sourceText(const bridge::WindowChoice& c, const bridge::SelectionInput& in) {
  switch (c.source) {
    case bridge::WindowSource::Option:
      return "chosen by --window " + in.option.value_or("");
    case bridge::WindowSource::PortVariable:
      // The value may be a null pointer, and adding one to a std::string is undefined, so an empty
      // text takes its place.
      return std::string("named by TOVI_VSCODE_PORT=") + (in.portValue ? in.portValue : "");
    case bridge::WindowSource::WindowVariable:
      return std::string("named by TOVI_VSCODE_WINDOW=") + (in.windowValue ? in.windowValue : "") +
             " (the window this terminal belongs to)";
    case bridge::WindowSource::Registry:
      return "the live window focused last";
    case bridge::WindowSource::Fallback:
      return "from the port file " + c.file + "; no window of the registry is live";
  }
  return {};
}

Check reachedCheck(const DoctorFacts& f) {
  const std::string name = "reached window";
  if (!f.choice) {
    // The failure message is split in two: its first line explains the detail, and its Hint:
    // lines, when it has some, become the fix.
    return problem(name,
                   "a command from this shell reaches no window: " + firstLine(f.choiceFailure),
                   hintsOf(f.choiceFailure).empty() ? kInstallFix : hintsOf(f.choiceFailure));
  }
  const auto& c = *f.choice;
  const std::string which =
      (c.id ? "window " + *c.id + " " : std::string()) + "on port " + std::to_string(c.port);
  const std::string text =
      "commands from this shell reach " + which + ", " + sourceText(c, f.selection);
  // The fallback is reported first and ends the check, because with no live window in the registry
  // there is no entry worth comparing with.
  if (c.source == bridge::WindowSource::Fallback) {
    return warning(name, text, "open or reload VS Code with the extension: " + kInstallFix);
  }
  if (c.source == bridge::WindowSource::PortVariable) {
    // A live window looked at more recently than the one the variable names
    // is the one the person sees.
    for (const auto& w : f.windows) {
      // Only the first live window counts, so f.windows has to list the one focused last first.
      // With live ports 4001 and 4002 in that order, a variable naming 4001 breaks out of the loop
      // and goes on to the checks below, while one naming 4002 gets the warning.
      if (w.state != bridge::EntryState::Live) continue;
      if (w.entry.port == c.port) break;
      return warning(name,
                     text + "; the window looked at last is " + w.entry.id + " (port " +
                         std::to_string(w.entry.port) + ")",
                     "unset TOVI_VSCODE_PORT to reach the window looked at last");
    }
  }
  if (!c.secret) {
    return problem(name, text + ", which has no readable secret in " + c.file, kInstallFix);
  }
  // What the window's own check found decides whether commands get through.
  for (const auto& w : f.windows) {
    // The port has to match, and the id too when the choice carries one. A choice without an id,
    // such as a bare port, is matched by port alone.
    if (w.entry.port != c.port || (c.id && *c.id != w.entry.id)) continue;
    if (w.refusal && !w.refusal->empty()) {
      return problem(name, text + ", whose listener is another user's: commands fail there",
                     "rm " + shellWord(w.entry.file) + ", then open or focus your VS Code window");
    }
    if (w.state == bridge::EntryState::Live && !healthValue(w)) {
      return problem(name, text + ", which does not answer",
                     "reload that VS Code window (Developer: Reload Window)");
    }
  }
  return ok(name, text);
}

Check portFileCheck(const DoctorFacts& f) {
  const std::string name = "port file";
  // Having no port file is fine, because windows are found through the registry. It has to be
  // settled here, since privateFileCheck is silent about a missing file.
  if (!f.portFile.exists)
    return ok(name, "none (the windows register in " + f.windowsDir.path + ")");
  if (auto bad = privateFileCheck(name, f.portFile)) return *bad;
  if (!f.portFilePort) {
    return warning(name, f.portFile.path + " names no port", "rm " + shellWord(f.portFile.path));
  }
  for (const auto& w : f.windows) {
    // The entry must also be live: a dead one with the same port shows only that a window once
    // listened there, so it leaves the file stale.
    if (w.entry.port == *f.portFilePort && w.state == bridge::EntryState::Live) {
      return ok(name, f.portFile.path + " names port " + std::to_string(*f.portFilePort) +
                          ", window " + w.entry.id);
    }
  }
  return warning(name,
                 "stale: " + f.portFile.path + " names port " + std::to_string(*f.portFilePort) +
                     ", where no live window of the registry listens",
                 "rm " + shellWord(f.portFile.path));
}

Check installedCheck(const DoctorFacts& f) {
  const std::string name = "extension installed";
  std::size_t active = 0;
  for (const auto& w : f.windows) {
    const json* a = healthValue(w);
    // stringMember gives an optional, and an empty one equals no version, so an answer without a
    // version is not counted.
    if (a && commands::stringMember(*a, "version") == f.version) ++active;
  }
  if (active > 0) {
    return ok(name, "v" + f.version + " runs in " + std::to_string(active) + " window" +
                        (active == 1 ? "" : "s"));
  }
  // The evidence goes from strong to weak: running in a window, then installed on disk in this
  // version, then installed in another version, then not found at all.
  if (std::find(f.installedVersions.begin(), f.installedVersions.end(), f.version) !=
      f.installedVersions.end()) {
    return warning(
        name, "v" + f.version + " is installed in " + f.extensionsDir + " but runs in no window",
        "tovi-vscode reload, or reload the VS Code window");
  }
  if (!f.installedVersions.empty()) {
    // The separator carries the v, so versions 1.0 and 1.1 read "only v1.0, v1.1".
    return warning(name,
                   "only v" + base::join(f.installedVersions, ", v") + " in " + f.extensionsDir +
                       "; the program is v" + f.version,
                   kInstallFix);
  }
  return warning(name, "no window runs it and " + f.extensionsDir + " has no tovi.tovi-vscode",
                 kInstallFix);
}

Check skillsCheck(const DoctorFacts& f) {
  const std::string name = "skills";
  std::vector<std::string> missing, stale, updated;
  std::string folder;
  for (const auto& s : f.skills) {
    // Cuts off the last two parts of the path: for /s/one/f.md the last slash is at 6, the one
    // before it at 2, and /s remains. The first skill sets the folder that is shown for all of
    // them.
    if (folder.empty()) folder = s.path.substr(0, s.path.rfind('/', s.path.rfind('/') - 1));
    switch (s.state) {
      case SkillState::Missing:
      case SkillState::Unreadable:
        missing.push_back(s.name);
        break;
      case SkillState::OtherVersion:
        // notTaken, when it is set, is added in quotes so that the reader sees which text gave the
        // skill away as another version's.
        stale.push_back(s.notTaken.empty() ? s.name : s.name + " (shows \"" + s.notTaken + "\")");
        break;
      case SkillState::Updated:
        updated.push_back(s.name);
        break;
      case SkillState::Same:
        break;
    }
  }
  // Missing skills hide stale ones, so only one of the two lists is reported; the fix is the same
  // for both. Updated skills are no fault and are only named in the ok line.
  if (!missing.empty()) {
    return warning(name, "missing or unreadable in " + folder + ": " + base::join(missing, ", "),
                   kInstallFix);
  }
  if (!stale.empty()) {
    return warning(name, "written for another version: " + base::join(stale, "; "), kInstallFix);
  }
  std::string from = "v" + f.version + "'s own";
  if (!updated.empty()) from += "; from the wiki: " + base::join(updated, ", ");
  return ok(name, std::to_string(f.skills.size()) + " in " + folder + " (" + from + ")");
}

Check completionsCheck(const DoctorFacts& f) {
  const std::string name = "completions";
  const std::string script = "tovi-vscode completions " + f.shell;
  if (f.shell == "bash") {
    if (f.completions == FileState::Missing || f.completions == FileState::Unreadable) {
      return warning(name, "bash: no completion file at " + f.completionFile, kInstallFix);
    }
    // Missing and Unreadable are handled above and Outdated here, so the ok below is left for a
    // current file.
    if (f.completions == FileState::Outdated) {
      return warning(name,
                     "bash: " + f.completionFile + " is not this program's (an older version?)",
                     kInstallFix);
    }
    return ok(name,
              "bash: " + f.completionFile + " is current" +
                  (f.loaderInRc ? ", loaded from " + f.rcFile : " (bash-completion loads it)"));
  }
  if (f.shell == "zsh") {
    // For zsh the line in the rc file decides alone; the state in f.completions is not consulted,
    // because the suggested line evaluates the script afresh in each new shell.
    if (f.loaderInRc) return ok(name, "zsh: " + f.rcFile + " loads them");
    return warning(name, "zsh: " + f.rcFile + " does not load them",
                   "echo 'eval \"$(" + script + ")\"' >> " + shellWord(f.rcFile));
  }
  if (f.shell == "fish") {
    // Any state other than Current gets the same warning, as writing the script to the file again
    // cures them all.
    if (f.completions == FileState::Current)
      return ok(name, "fish: " + f.completionFile + " is current");
    return warning(name, "fish: " + f.completionFile + " is missing or not this program's",
                   script + " > " + shellWord(f.completionFile));
  }
  // An unset or unknown shell counts as ok. A warning here would also make verdicts believe that
  // an install is needed.
  if (f.shell.empty()) return ok(name, "SHELL is not set; nothing to check");
  return ok(name, f.shell + ": not checked; " + script + " prints the script to load");
}

Check pageCheck(const DoctorFacts& f) {
  const std::string name = "page script";
  switch (f.pageScript) {
    case FileState::Current:
      return ok(name, "the paste script in " + f.page + " is current");
    case FileState::Outdated:
      return warning(name, f.page + " holds an older paste script", kInstallFix);
    case FileState::Missing:
      return warning(name, f.page + " has no paste script (pasted screenshots stay in the browser)",
                     kInstallFix);
    // Leaves the switch for the warning after it, whose fix differs: the page may be unreadable
    // simply because another editor is in use.
    case FileState::Unreadable:
      break;
  }
  return warning(name,
                 "code-server's page " + f.page + " cannot be read (pasted screenshots need it)",
                 "install code-server in /usr/lib/code-server; with another editor, nothing to do");
}

Check queueCheck(const DoctorFacts& f) {
  const std::string name = "queue file";
  const auto& q = f.queue;
  if (!q.file.exists) return ok(name, "none yet (the queue is empty)");
  if (auto bad = privateFileCheck(name, q.file)) return *bad;
  // The tests follow the steps of loading: reading, parsing, then the type. A later flag tells
  // something only when the earlier steps succeeded.
  if (!q.readable) {
    return problem(name,
                   q.file.path +
                       " cannot be read: the extension starts with an empty queue and "
                       "overwrites it at the next change",
                   "rm " + shellWord(q.file.path) + "  (the queued items are lost either way)");
  }
  // parses picks the reason: a file that parses but holds an object is "not a list", and one that
  // does not parse is "not JSON".
  if (!q.parses || !q.isArray) {
    return warning(name,
                   q.file.path + " does not load (" + (q.parses ? "not a list" : "not JSON") +
                       "): the queue starts empty and the file is replaced at the next change",
                   "rm " + shellWord(q.file.path));
  }
  return ok(name, q.file.path + ": " + std::to_string(q.items) + " item" +
                      (q.items == 1 ? "" : "s") + ", " + std::to_string(q.file.size) +
                      " bytes, loads");
}

}  // namespace

// Builds the whole report; the entries keep the order in which they are pushed here, and both
// output forms show them in that order.
std::vector<Check> verdicts(const DoctorFacts& f) {
  std::vector<Check> checks;
  {
    std::string where = "v" + f.version + " at " + f.selfPath;
    // An empty onPath means that PATH finds no such program. It is tested first, because
    // onPathIsSelf says something only when one was found.
    if (f.onPath.empty()) {
      checks.push_back(warning("program", where + "; not on PATH",
                               "ln -s " + shellWord(f.selfPath) + " /usr/local/bin/tovi-vscode"));
    } else if (!f.onPathIsSelf) {
      checks.push_back(warning("program", where + "; PATH finds another one first: " + f.onPath,
                               "put " + shellWord(f.selfPath) + "'s folder before " +
                                   shellWord(f.onPath) + "'s in PATH, or replace that one"));
    } else {
      checks.push_back(ok("program", where + ", on PATH"));
    }
  }
  {
    // A different HOME is worth a warning only if it explains an empty registry: no window is
    // registered here, some are under the account's home, and the two homes differ. Otherwise the
    // differing HOME may be intended.
    const bool noneHere = f.windows.empty();
    if (!f.homeValue) {
      checks.push_back(warning("home",
                               "HOME is not set; the registry is looked for under " + f.home,
                               "export HOME=" + shellWord(f.accountHome)));
    } else if (noneHere && f.accountHomeEntries > 0 && f.accountHome != f.home) {
      checks.push_back(warning("home",
                               "HOME is " + f.home + ", where no window registered; " +
                                   std::to_string(f.accountHomeEntries) +
                                   " registered under this account's home " + f.accountHome,
                               "export HOME=" + shellWord(f.accountHome)));
    } else {
      checks.push_back(ok("home", f.home));
    }
  }
  checks.push_back(
      folderCheck("registry", f.dataDir,
                  "does not exist: no editor window has run the extension for this user"));
  // Without the data folder the windows folder is missing as well, and a second entry would only
  // repeat the first.
  if (f.dataDir.exists) {
    checks.push_back(
        folderCheck("windows folder", f.windowsDir, "does not exist: no window has registered"));
  }
  // Two passes keep the window entries together and put the extension entries after them.
  for (const auto& w : f.windows) windowChecks(w, checks);
  for (const auto& w : f.windows) extensionCheck(w, f, checks);
  checks.push_back(reachedCheck(f));
  checks.push_back(portFileCheck(f));

  // Marks where the four install checks begin. An index is kept rather than an iterator, because
  // push_back may move the elements and leave an iterator dangling.
  const std::size_t installFrom = checks.size();
  checks.push_back(installedCheck(f));
  checks.push_back(skillsCheck(f));
  checks.push_back(completionsCheck(f));
  checks.push_back(pageCheck(f));
  {
    // Looks only at the install checks, from installFrom to the current end, so a warning about a
    // window or HOME does not count. It must run before the next push, which would otherwise be
    // included. The cast gives the iterator a signed offset.
    const bool needsInstall =
        std::any_of(checks.begin() + static_cast<long>(installFrom), checks.end(),
                    [](const Check& c) { return c.status != Status::Ok; });
    // Being outside an editor terminal is a warning only when something is to be installed;
    // otherwise it is merely stated.
    if (f.editorTerminal) {
      checks.push_back(ok("editor terminal", "yes: install can run here"));
    } else if (needsInstall) {
      checks.push_back(warning("editor terminal",
                               "no (VSCODE_IPC_HOOK_CLI is not set), and install needs one",
                               "open a terminal in the editor (Terminal > New Terminal) and run "
                               "tovi-vscode install there"));
    } else {
      checks.push_back(
          ok("editor terminal", "no; only install needs one, and nothing is to install"));
    }
  }

  if (f.claudeCli.empty()) {
    checks.push_back(warning("claude cli", "claude is not on PATH; mode claudetty needs it",
                             "npm install -g @anthropic-ai/claude-code"));
  } else {
    checks.push_back(ok("claude cli", f.claudeCli));
  }
  {
    const std::string name = "claude extension";
    const std::string fix = "tovi-vscode extensions install anthropic.claude-code";
    const auto& r = f.claudeExtension;
    // An unset result means that nobody could be asked, which differs from a window that was asked
    // and failed, and from one that answered no.
    if (!r) {
      checks.push_back(warning(name, "unknown: no window answered to ask",
                               "open VS Code, then run tovi-vscode doctor again"));
    } else if (!r->ok()) {
      checks.push_back(warning(name, "the window could not tell: " + firstLine(r->failure),
                               "tovi-vscode extensions status anthropic.claude-code"));
    } else if (const json* found = commands::member(*r->value, "found"); found && *found == true) {
      checks.push_back(ok(name, "anthropic.claude-code v" +
                                    commands::stringMember(*r->value, "version").value_or("?") +
                                    " in the reached window"));
    } else {
      checks.push_back(warning(
          name, "anthropic.claude-code is not installed; mode claudecode and claude new need it",
          fix));
    }
  }
  // Both cases are ok, since a user who has not started a session yet has no such folder.
  if (f.claudeSessions.exists) {
    checks.push_back(ok("claude sessions", f.claudeSessions.path));
  } else {
    checks.push_back(ok("claude sessions", "none yet in " + f.claudeSessions.path));
  }
  checks.push_back(queueCheck(f));
  return checks;
}

std::string renderChecks(const std::vector<Check>& checks) {
  std::size_t width = 0;
  // A first pass finds the longest name, so that the details of all entries start in the same
  // column.
  for (const auto& c : checks) width = std::max(width, c.check.size());
  std::size_t counts[3] = {0, 0, 0};
  std::string text;
  for (const auto& c : checks) {
    // The status serves as the index, which relies on Ok, Warning and Problem having the values 0,
    // 1 and 2; the summary reads the counts in that order.
    ++counts[static_cast<int>(c.status)];
    std::string tag;
    switch (c.status) {
      case Status::Ok:
        // Padded to seven characters, the length of "warning" and "problem". The padding is inside
        // the text because colour codes add characters that take no room on the screen.
        tag = std::string(out::kGreen) + "ok     " + std::string(out::kReset);
        break;
      case Status::Warning:
        tag = out::yellow("warning");
        break;
      case Status::Problem:
        tag = std::string(out::kRed) + "problem" + std::string(out::kReset);
        break;
    }
    std::string name = c.check;
    // The name is padded before bold adds its codes, so these do not count towards the width.
    // std::min keeps the unsigned subtraction from wrapping around.
    name.append(width - std::min(width, name.size()), ' ');
    // Entries, folders and answers come from outside: one line each, no escapes.
    text += tag + "  " + out::bold(oneLine(name)) + "  " + oneLine(c.detail) + "\n";
    // Nine blanks are the seven of the tag and the two after it, which puts the fix under the
    // name.
    if (!c.fix.empty()) text += std::string(9, ' ') + out::dim("fix: ") + oneLine(c.fix) + "\n";
  }
  text += "\n" + std::to_string(counts[0]) + " ok, " + std::to_string(counts[1]) + " warning" +
          (counts[1] == 1 ? "" : "s") + ", " + std::to_string(counts[2]) + " problem" +
          (counts[2] == 1 ? "" : "s") + ".\n";
  return text;
}

int doctorStatus(const std::vector<Check>& checks) {
  // Warnings leave the status at 0, and so does an empty list; a single problem makes it 1.
  return std::any_of(checks.begin(), checks.end(),
                     [](const Check& c) { return c.status == Status::Problem; })
             ? 1
             : 0;
}

int run(const Doctor& c, commands::Context& ctx) {
  const auto checks = verdicts(gatherFacts(ctx, c.commandTree));
  if (c.json) {
    // The JSON form carries the texts as they are, without oneLine, and includes fix even when it
    // is empty, so that each object has the same four keys.
    json list = json::array();
    for (const auto& check : checks) {
      const char* status = check.status == Status::Ok        ? "ok"
                           : check.status == Status::Warning ? "warning"
                                                             : "problem";
      list.push_back({{"check", check.check},
                      {"status", status},
                      {"detail", check.detail},
                      {"fix", check.fix}});
    }
    out::printJson(list);
  } else {
    out::writeStdout(renderChecks(checks));
  }
  // The status comes from the checks and not from the output form, so a script gets the same
  // answer with or without JSON.
  return doctorStatus(checks);
}

}  // namespace tovi::installer
