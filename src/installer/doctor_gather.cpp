// The edge of doctor: the file system, the registry, the kernel's socket
// table (through LoopbackSocket) and the windows' health answers. Reads
// only; a dead entry stays where it is, for the report to name.
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/failure.h"
#include "base/home_dir.h"
#include "base/text.h"
#include "base/version.h"
#include "bridge/discovery.h"
#include "bridge/protocol.h"
#include "bridge/transport.h"
#include "installer/completions.h"
#include "installer/doctor.h"
#include "installer/embedded_contract.h"
#include "installer/embedded_skills.h"
#include "installer/install.h"
#include "installer/paste_script.h"
#include "installer/skill_document.h"
#include "installer/system.h"
#include "installer/workbench.h"

namespace tovi::installer {
namespace {

// Size limits in bytes for the readSmallFile calls below: 4 << 20 is 4194304 (4 MiB) for skill
// documents, completion files and shell rc files; the queue gets 64 MiB of its own.
constexpr std::size_t kMaxDocumentBytes = 4 << 20;
constexpr std::size_t kMaxQueueBytes = 64 << 20;
constexpr std::string_view kQueueFileSuffix = "/.local/share/tovi-vscode/queue.json";
constexpr std::string_view kExtensionsDirSuffix = "/.local/share/code-server/extensions";
constexpr std::string_view kExtensionFolderPrefix = "tovi.tovi-vscode-";
constexpr std::string_view kClaudeExtension = "anthropic.claude-code";

// Uses lstat, so a symlink is described as itself and is neither `directory` nor `regular`. When
// lstat fails for whatever reason, the defaults stand: `exists` is false and `ours` stays true, so
// `ours` means something only once `exists` is true.
PathFacts pathFacts(const std::string& path) {
  PathFacts f;
  f.path = path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return f;
  f.exists = true;
  f.directory = S_ISDIR(st.st_mode);
  f.regular = S_ISREG(st.st_mode);
  // Drops the file type bits and keeps the permissions with setuid, setgid and sticky: 0100600
  // becomes 0600.
  f.mode = st.st_mode & 07777;
  f.ours = st.st_uid == ::geteuid();
  f.size = static_cast<std::uint64_t>(st.st_size);
  return f;
}

// The first executable `name` on PATH.
std::string onPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string_view rest = path;
  while (true) {
    const auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    // An empty element of PATH means the current directory, so "/usr/bin::/bin" is searched as
    // /usr/bin, ".", /bin.
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + std::string(name);
    struct stat st {};
    // stat follows symlinks, so a link to an executable counts. The S_ISREG test keeps out
    // directories, which usually pass X_OK as well.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    // Without a colon, `dir` above was already the whole remainder, so the last element has been
    // tried.
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

std::string selfPath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

// Compares the files themselves and not their names, so a symlink on PATH that leads to the
// running program counts as the same. An empty path or a failed lookup gives false; selfPath and
// onPath return empty when they find nothing.
bool sameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return !a.empty() && !b.empty() && std::filesystem::equivalent(a, b, ec) && !ec;
}

// Verbs of the contract's routes that some command of this program sends
// (the apiOnly ones are for hand-made requests or the page).
std::vector<std::string> programVerbs() {
  std::vector<std::string> verbs;
  // The `false` turns off exceptions: text that does not parse comes back as a discarded value,
  // which is no object, and the list stays empty.
  auto contract = nlohmann::json::parse(kEmbeddedContract, nullptr, false);
  if (!contract.is_object()) return verbs;
  const auto apiOnly = contract.value("apiOnly", nlohmann::json::object());
  for (const auto& r : contract.value("routes", nlohmann::json::array())) {
    if (!r.is_object() || !r.contains("verb") || !r["verb"].is_string()) continue;
    bool sent = false;
    for (const auto& m : r.value("methods", nlohmann::json::array())) {
      // Keys of `apiOnly` have the form "METHOD path". One method outside that set is enough: a
      // route with GET and POST whose POST alone is listed still contributes its verb.
      if (m.is_string() && !apiOnly.contains(m.get<std::string>() + " " + r.value("path", "")))
        sent = true;
    }
    const auto verb = r["verb"].get<std::string>();
    if (sent && std::find(verbs.begin(), verbs.end(), verb) == verbs.end()) verbs.push_back(verb);
  }
  return verbs;
}

// Dereferences `w.secret` unchecked, so callers must know it is set. windowFacts tests it first;
// gatherFacts relies on `health`, which is filled only for entries with a secret.
bridge::BridgeReply getFrom(const bridge::WindowEntry& w, std::string_view path) {
  return bridge::exchangeWith(w.port, bridge::buildGetRequest(path, {w.port, *w.secret}),
                              bridge::kOrdinaryTimeoutSec);
}

WindowFacts windowFacts(const bridge::WindowEntry& entry) {
  WindowFacts w;
  w.entry = entry;
  w.file = pathFacts(entry.file);
  w.state = bridge::probeEntry(entry);
  // An entry that is not live keeps `refusal` and `health` unset, and no connection is tried
  // beyond the probe.
  if (w.state != bridge::EntryState::Live) return w;
  {
    // Connects and checks the owner; writes nothing.
    bridge::LoopbackSocket probe(entry.port);
    w.refusal = probe.refusal();
    // An empty refusal alone is ambiguous: either the listener is ours or nobody answered.
    // connected() tells them apart, and the reset returns `refusal` to "no connection taken".
    if (!probe.connected() && w.refusal->empty()) {
      // Gone since the probe.
      w.state = bridge::EntryState::Dead;
      w.refusal.reset();
      return w;
    }
  }
  // The secret leaves this process only here and in the later extension query, so this must stay
  // behind the refusal test. The checking socket's scope has ended by now; getFrom makes its own
  // exchange.
  if (w.refusal->empty() && entry.secret) w.health = getFrom(entry, bridge::route::kHealth);
  return w;
}

// Goes from the cheapest test to the dearest: identical bytes need no parsing, then the front
// matter must name the skill, then every shown command must parse. `notTaken` is filled only by
// the last test, so OtherVersion with an empty `notTaken` means the front matter failed.
SkillFacts skillFacts(const EmbeddedFile& skill, const std::string& home,
                      const cli::CommandNode& tree) {
  SkillFacts s;
  s.name = std::string(skill.name);
  s.path = home + "/.claude/skills/" + s.name + "/SKILL.md";
  // The lstat check separates Missing from Unreadable: a dangling symlink exists here and then
  // fails to read.
  if (!pathFacts(s.path).exists) return s;
  auto text = bridge::readSmallFile(s.path, kMaxDocumentBytes);
  if (!text) {
    s.state = SkillState::Unreadable;
  } else if (*text == skill.text) {
    s.state = SkillState::Same;
  } else if (!isSkillDocumentFor(*text, s.name)) {
    s.state = SkillState::OtherVersion;
  } else if (auto line = firstCommandNotTaken(*text, tree)) {
    s.state = SkillState::OtherVersion;
    s.notTaken = std::string(base::trim(*line));
  } else {
    s.state = SkillState::Updated;
  }
  return s;
}

// Current needs byte equality, so a single edited character makes the file Outdated.
FileState compareFile(const std::string& path, const std::string& expected) {
  if (!pathFacts(path).exists) return FileState::Missing;
  auto text = bridge::readSmallFile(path, kMaxDocumentBytes);
  if (!text) return FileState::Unreadable;
  return *text == expected ? FileState::Current : FileState::Outdated;
}

bool fileMentions(const std::string& path, std::string_view what) {
  auto text = bridge::readSmallFile(path, kMaxDocumentBytes);
  return text && text->find(what) != std::string::npos;
}

// What is filled depends on the shell. bash has both a completion file and a loader in its rc
// file, zsh only the rc line, fish only the file. For zsh and unknown shells `completions` keeps
// its default, Missing, with an empty `completionFile`, so that path must be looked at first.
void completionFacts(DoctorFacts& f, const cli::CommandNode& tree) {
  const char* shell = std::getenv("SHELL");
  // Keeps only the last path component: "/usr/bin/fish" becomes "fish".
  f.shell = shell ? std::filesystem::path(shell).filename().string() : std::string();
  if (f.shell == "bash") {
    f.completionFile = f.home + "/.local/share/bash-completion/completions/tovi-vscode";
    f.completions =
        compareFile(f.completionFile, *completionScript(tree, "bash", base::kProgramName));
    f.rcFile = f.home + "/.bashrc";
    f.loaderInRc = fileMentions(f.rcFile, kCompletionsMarker);
  } else if (f.shell == "zsh") {
    f.rcFile = f.home + "/.zshrc";
    f.loaderInRc = fileMentions(f.rcFile, "tovi-vscode completions");
  } else if (f.shell == "fish") {
    f.completionFile = f.home + "/.config/fish/completions/tovi-vscode.fish";
    f.completions =
        compareFile(f.completionFile, *completionScript(tree, "fish", base::kProgramName));
  }
}

// Asks the patcher whether it would write anything, and discards its result. Nothing to write
// means the current script is in place; otherwise the marker separates an older script (Outdated)
// from none (Missing). A page that is absent altogether reports Unreadable, as Missing speaks of
// the script.
void pageFacts(DoctorFacts& f) {
  f.page = kWorkbenchHtml;
  auto page = readWholeFile(f.page);
  if (!page) {
    f.pageScript = FileState::Unreadable;
  } else if (!patchWorkbenchPage(*page, kPasteInterceptorScript).write) {
    f.pageScript = FileState::Current;
  } else {
    f.pageScript =
        page->find(kPasteMarker) != std::string::npos ? FileState::Outdated : FileState::Missing;
  }
}

// The flags build on each other: `readable`, then `parses`, then `isArray`, then `items`. The
// first false one tells where reading stopped, and `items` of 0 means an empty queue only when
// `isArray` is true.
void queueFacts(DoctorFacts& f) {
  auto& q = f.queue;
  q.file = pathFacts(f.home + std::string(kQueueFileSuffix));
  if (!q.file.exists) return;
  auto text = bridge::readSmallFile(q.file.path, kMaxQueueBytes);
  if (!text) return;
  q.readable = true;
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  q.parses = !doc.is_discarded();
  q.isArray = doc.is_array();
  if (q.isArray) q.items = doc.size();
}

std::vector<std::string> installedVersions(const std::string& dir) {
  std::vector<std::string> versions;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return versions;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name.starts_with(kExtensionFolderPrefix)) {
      std::string v(name.substr(kExtensionFolderPrefix.size()));
      // code-server may add the platform: tovi.tovi-vscode-1.2.3-linux-x64.
      versions.push_back(v.substr(0, v.find('-')));
    }
  }
  ::closedir(d);
  // unique drops only neighbouring duplicates, so the sort must come first. The order is that of
  // text, not of versions: "1.10.0" comes before "1.9.0".
  std::sort(versions.begin(), versions.end());
  versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
  return versions;
}

}  // namespace

// Later facts build on earlier ones: `home` is resolved before the paths under it, and the windows
// and the choice are both known before the extension query joins them.
DoctorFacts gatherFacts(const commands::Context& ctx, cli::TreeSource commandTree) {
  const cli::CommandNode tree = commandTree();
  DoctorFacts f;
  f.version = std::string(base::kVersion);
  f.selfPath = selfPath();
  f.onPath = onPath(base::kProgramName);
  f.onPathIsSelf = sameFile(f.onPath, f.selfPath);

  // Works on a copy with the side effects switched off, so the caller's selection is untouched:
  // dead entries are not removed, nothing is waited for and no notice is given.
  f.selection = ctx.selection;
  f.selection.removeDead = false;
  f.selection.waitSeconds = 0;
  f.selection.notice = nullptr;
  if (f.selection.homeValue) f.homeValue = f.selection.homeValue;
  f.home = base::resolveHomeDir(f.selection.homeValue);
  // The reentrant lookup: doctor may run on a thread of the MCP server.
  {
    passwd entry{};
    passwd* pw = nullptr;
    // Holds the strings that `entry` points to, so `pw_dir` is copied into `f` before this block
    // ends. A return of 0 with a null `pw` means the user has no record.
    std::vector<char> buf(16384);
    if (::getpwuid_r(::geteuid(), &entry, buf.data(), buf.size(), &pw) == 0 && pw && pw->pw_dir)
      f.accountHome = pw->pw_dir;
  }

  f.dataDir = pathFacts(f.home + std::string(bridge::kDataDirSuffix));
  const std::string windowsDir = bridge::windowsDir(f.selection.homeValue);
  f.windowsDir = pathFacts(windowsDir);
  for (const auto& entry : bridge::readWindows(windowsDir)) f.windows.push_back(windowFacts(entry));
  // Looks in the account's home only when this HOME shows no windows and differs from it, which is
  // how a shell with a changed HOME can be told from one with no window open.
  if (f.windows.empty() && !f.accountHome.empty() && f.accountHome != f.home) {
    f.accountHomeEntries = bridge::readWindows(bridge::windowsDir(f.accountHome.c_str())).size();
  }
  f.portFile = pathFacts(f.home + std::string(bridge::kPortFileSuffix));
  if (auto pf = bridge::readPortFile(f.selection.homeValue)) f.portFilePort = pf->port;

  // Exactly one of `choice` and `choiceFailure` is filled by a Failure or its absence; other
  // exceptions pass through.
  try {
    f.choice = bridge::chooseWindow(f.selection);
  } catch (const base::Failure& e) {
    f.choiceFailure = e.what();
  }
  f.programVerbs = programVerbs();

  // Only a window whose listener passed the owner check and whose health
  // answered is asked about the assistant's extension.
  if (f.choice) {
    for (const auto& w : f.windows) {
      // The port links the choice to the facts gathered above. Requiring `health` also guarantees
      // the secret that getFrom dereferences.
      if (w.entry.port == f.choice->port && w.health && w.health->ok()) {
        f.claudeExtension = getFrom(w.entry, std::string(bridge::route::kExtensions) +
                                                 "?id=" + std::string(kClaudeExtension));
        break;
      }
    }
  }

  f.extensionsDir = f.home + std::string(kExtensionsDirSuffix);
  f.installedVersions = installedVersions(f.extensionsDir);
  for (const EmbeddedFile& skill : kEmbeddedSkills)
    f.skills.push_back(skillFacts(skill, f.home, tree));
  completionFacts(f, tree);
  pageFacts(f);
  const char* hook = std::getenv(kIpcHookEnv);
  // A variable set to the empty string counts as unset.
  f.editorTerminal = hook != nullptr && *hook != '\0';

  f.claudeCli = onPath("claude");
  f.claudeSessions = pathFacts(f.home + "/.claude/projects");
  queueFacts(f);
  return f;
}

}  // namespace tovi::installer
