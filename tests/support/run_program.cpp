/*
 * Runs a program with a built-up environment, feeds its stdin, collects its output and returns its
 * exit status, all within one time limit. runProgram() prepares the environment, pipes and spawn
 * attributes, then hands the child to a ChildGroup, which kills the group on return or throw. One
 * poll loop serves all three pipes until both outputs end; a second loop then waits for the exit.
 * A temporary HOME, made when the caller gives none, lasts until the run is over.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "support/child_group.h"
#include "support/registry.h"

extern char** environ;

namespace tovi::testing {
namespace {

// Reads errno, so it must hold the failed call's error when this is called.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("runProgram: " + what + ": " + std::strerror(errno));
}

// The -1 marks the descriptor as closed: a repeated call does nothing, and the poll loop tests for
// it.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A TOVI_VSCODE_PORT value that names a port an entry can have.
std::optional<std::uint16_t> portNumber(const std::string& text) {
  // Five digits at most keep stoi within range; "99999" passes here and is turned down by the
  // range check below.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const int n = std::stoi(text);
  if (n < 1 || n > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(n);
}

// Follows the shell's convention for signals: a child killed by SIGKILL, number 9, gives 137.
int statusOf(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

}  // namespace

// mkdtemp replaces the X characters in place, so tmpl holds the real name afterwards.
TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tovi-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) fail("mkdtemp");
  path_ = tmpl;
}

// The error code overload is used so that a failed removal does not throw from a destructor.
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& relative,
                                     const std::string& content) const {
  std::filesystem::path p = path_ / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!f) throw std::runtime_error("TempDir: cannot write " + p.string());
  return p;
}

ProgramResult runProgram(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env,
                         const std::string& stdinData) {
  RunOptions options;
  options.env = env;
  options.stdinData = stdinData;
  return runProgram(args, options);
}

ProgramResult runProgram(const std::vector<std::string>& args, const RunOptions& options) {
  // Our own writes to a child that has gone must fail, not kill the test.
  static const bool sigpipeIgnored = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)sigpipeIgnored;

  // Declared out here so the folder outlives the child that uses it.
  std::optional<TempDir> home;
  std::map<std::string, std::string> env;
  // The environment starts empty, so the test's own variables reach the program just where they
  // are copied here.
  if (const char* path = std::getenv("PATH")) env["PATH"] = path;
  // A sanitizer build's program reports through these, as the test does.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  if (!options.unsetHome && !options.env.contains("HOME")) {
    home.emplace();
    env["HOME"] = home->path().string();
    const auto port = options.env.find("TOVI_VSCODE_PORT");
    if (port != options.env.end() && !options.registerNothing) {
      // A value such as "70000" still reaches the program, but no entry is written for it.
      if (auto number = portNumber(port->second)) writeEntry(home->path(), {.port = *number});
    }
  }
  // Applied after the defaults, so the caller's values win.
  for (const auto& [k, v] : options.env) env[k] = v;
  if (options.unsetHome) env.erase("HOME");

  const std::string binary = options.binary.empty() ? std::string(TOVI_BINARY) : options.binary;
  std::vector<std::string> argvText{binary};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer to the strings in argvText, which must not change until the spawn; envp
  // depends on envText in the same way.
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText;
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  int in[2], out[2], err[2];
  // Close-on-exec keeps the pipe ends themselves out of the child, which gets just the dup2
  // copies. If it also held the write end of its own stdin, it would not see end of input.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    fail("pipe2");

  // A limit of 0: stdout has no reader at all, like `| true` that has already
  // exited, so even a first small write fails.
  if (options.stdoutReadLimit == std::size_t{0}) {
    ::close(out[0]);
    out[0] = -1;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling, as from a shell, in a
  // process group of its own that ends with the run: nothing it started outlives it.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  // An ignored signal stays ignored across exec, so without this the child would inherit the
  // SIGPIPE setting made above.
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  // 0 makes the child's pid its group id, which ChildGroup needs to signal the group.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, binary.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    // posix_spawn returns its error instead of setting errno, which fail() reads.
    errno = rc;
    ::close(in[1]);
    if (out[0] >= 0) ::close(out[0]);
    ::close(err[0]);
    fail("posix_spawn " + binary);
  }

  // Whatever the run started ends with it, when this returns or throws.
  ChildGroup child(pid);
  ProgramResult result;
  int inFd = in[1], outFd = out[0], errFd = err[0];
  ::fcntl(inFd, F_SETFL, O_NONBLOCK);
  // The write end is non-blocking so that a large input cannot stall this loop while the child is
  // itself stuck on a full output pipe.
  std::size_t written = 0;
  if (options.stdinData.empty()) closeFd(inFd);

  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  bool killed = false;
  char buf[65536];
  // A pipe ends when its last writer closes it, so a process the child left behind with stdout
  // open keeps this going until the deadline.
  while (outFd >= 0 || errFd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      child.signal(SIGKILL);
      killed = true;
      break;
    }
    pollfd fds[3];
    nfds_t n = 0;
    int outIdx = -1, errIdx = -1, inIdx = -1;
    if (outFd >= 0) outIdx = static_cast<int>(n), fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) errIdx = static_cast<int>(n), fds[n++] = {errFd, POLLIN, 0};
    if (inFd >= 0) inIdx = static_cast<int>(n), fds[n++] = {inFd, POLLOUT, 0};
    // Waits a second at most, which also keeps a long time limit within int; the deadline is
    // checked again each round.
    int r = ::poll(fds, n, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (r < 0 && errno != EINTR) fail("poll");
    if (r <= 0) continue;
    // Reads one bufferful a round and closes at end of file, not at the hang-up flag, since data
    // may still be in the pipe. With a limit of 10 and 7 bytes held, it asks for 3, then closes
    // the pipe early so that the child's later writes fail.
    auto drain = [&](int idx, int& fd, std::string& into, std::optional<std::size_t> limit) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      std::size_t want = sizeof buf;
      if (limit) want = std::min(want, *limit - into.size());
      ssize_t got = want == 0 ? 0 : ::read(fd, buf, want);
      if (got < 0 && errno == EINTR) return;
      if (got <= 0) return closeFd(fd);
      into.append(buf, static_cast<std::size_t>(got));
      if (limit && into.size() >= *limit) closeFd(fd);
    };
    drain(outIdx, outFd, result.out, options.stdoutReadLimit);
    drain(errIdx, errFd, result.err, std::nullopt);
    if (inIdx >= 0 && (fds[inIdx].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w =
          ::write(inFd, options.stdinData.data() + written, options.stdinData.size() - written);
      // EAGAIN and EINTR leave the pipe open for another try. Any other error means no more input
      // can be delivered, but the output is still collected.
      if (w < 0 && errno != EINTR && errno != EAGAIN) closeFd(inFd);
      if (w > 0) written += static_cast<std::size_t>(w);
      if (written >= options.stdinData.size()) closeFd(inFd);
    }
  }
  closeFd(inFd);
  closeFd(outFd);
  closeFd(errFd);

  // A child can close its outputs and run on, so its exit is awaited separately under the same
  // deadline.
  std::optional<int> wstatus;
  while (!killed && !(wstatus = child.poll())) {
    if (std::chrono::steady_clock::now() >= deadline) {
      child.signal(SIGKILL);
      killed = true;
    } else {
      ::usleep(5000);
    }
  }
  // Reached without a status after a kill. A child that had exited before the kill still reports
  // its own status, though the note is added to err.
  if (!wstatus) wstatus = child.wait();
  result.status = statusOf(*wstatus);
  if (killed) result.err += "\n[runProgram: killed after the time limit]\n";
  return result;
}

}  // namespace tovi::testing
