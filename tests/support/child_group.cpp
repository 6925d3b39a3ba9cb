#include "support/child_group.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <utility>

namespace tovi::testing {

ChildGroup& ChildGroup::operator=(ChildGroup&& other) noexcept {
  if (this != &other) {
    end();
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = std::exchange(other.reaped_, false);
  }
  return *this;
}

int ChildGroup::wait() {
  int status = 0;
  if (pid_ <= 0 || reaped_) return status;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  return status;
}

std::optional<int> ChildGroup::poll() {
  if (pid_ <= 0 || reaped_) return std::nullopt;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
  reaped_ = true;
  return status;
}

void ChildGroup::signal(int sig) const {
  if (pid_ <= 0) return;
  // While the child is unreaped its pid cannot name another group; once
  // reaped, the members it left keep the group (and its id) alive.
  ::kill(-pid_, sig);
  if (!reaped_) ::kill(pid_, sig);
}

void ChildGroup::end() {
  if (pid_ <= 0) return;
  signal(SIGKILL);
  wait();
  pid_ = -1;
}

}  // namespace tovi::testing
