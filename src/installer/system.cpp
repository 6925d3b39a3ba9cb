#include "installer/system.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace tovi::installer {
namespace {

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A write may take only part of the data: if 4 of 10 bytes go out, the view shrinks to the other 6
// and the loop goes on.
int writeAllFd(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace

ChildResult runCaptured(const std::string& program, const std::vector<std::string>& args) {
  ChildResult result;
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  // Close-on-exec keeps these descriptors out of the child, which gets only the dup2 copies as its
  // stdout and stderr.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    result.startError = errno;
    closeFd(outPipe[0]);
    closeFd(outPipe[1]);
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  // The spawn calls return the error number instead of setting errno.
  int rc = program.find('/') == std::string::npos
               ? ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ)
               : ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent holds a write end, read never reports end of file and the loop below would
  // not finish.
  closeFd(outPipe[1]);
  closeFd(errPipe[1]);
  if (rc != 0) {
    result.startError = rc;
    closeFd(outPipe[0]);
    closeFd(errPipe[0]);
    return result;
  }

  // Both streams are drained together so neither pipe can fill and stall.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll ignores negative descriptors, so a finished stream can stay in the array.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // Closed before the wait, so that after a poll failure a child still writing gets a broken pipe
  // instead of blocking on a full one.
  for (auto& f : fds) closeFd(f.fd);

  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  result.exitedZero = WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
  return result;
}

StagingFile::~StagingFile() {
  // The file goes first, since rmdir removes only an empty directory.
  if (!path_.empty()) ::unlink(path_.c_str());
  if (!dir_.empty()) ::rmdir(dir_.c_str());
}

int StagingFile::create(const std::string& parent, const std::string& fileName,
                        std::string_view content) {
  std::string tmpl = parent + "/tovi-vscode-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) return errno;
  dir_ = tmpl;
  std::string target = dir_ + "/" + fileName;
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  path_ = target;
  int err = writeAllFd(fd, content);
  // close can report a late write error; an earlier error takes precedence.
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

std::optional<std::string> readWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may overwrite errno, which the caller reads after nullopt.
      int saved = errno;
      ::close(fd);
      errno = saved;
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

int writeWholeFile(const std::string& path, std::string_view content) {
  std::string temp = path + ".tovi-XXXXXX";
  // mkostemp makes the file 0600, exclusively.
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int err = writeAllFd(fd, content);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) ::unlink(temp.c_str());
  return err;
}

void createFolder(const std::string& path) {
  std::string made;
  std::size_t at = 0;
  while (at != std::string::npos) {
    at = path.find('/', at + 1);
    made = path.substr(0, at);
    if (made.empty()) continue;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

int appendToExisting(const std::string& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = writeAllFd(fd, content);
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

}  // namespace tovi::installer
