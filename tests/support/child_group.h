// A child process that leads a process group of its own (the caller makes
// it so: setpgid in a forked child, POSIX_SPAWN_SETPGROUP for a spawned one).
// However its test ends, the guard kills the whole group, the child and
// whatever it started, and reaps the child.
#pragma once

#include <sys/types.h>

#include <optional>

namespace tovi::testing {

class ChildGroup {
 public:
  ChildGroup() = default;
  explicit ChildGroup(pid_t pid) : pid_(pid) {}
  ~ChildGroup() { end(); }
  ChildGroup(const ChildGroup&) = delete;
  ChildGroup& operator=(const ChildGroup&) = delete;
  ChildGroup& operator=(ChildGroup&& other) noexcept;

  pid_t pid() const { return pid_; }
  // Waits for the child itself and reaps it; its wait status. The rest of its
  // group is left alone until end(), so a test can see what outlives it.
  int wait();
  // The child's wait status once it has exited, reaping it; nothing while it runs.
  std::optional<int> poll();
  // Sends `sig` to the group, and to the child itself in case it has not
  // made its group yet.
  void signal(int sig) const;
  // Kills the group with SIGKILL and reaps the child; harmless once done.
  void end();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

}  // namespace tovi::testing
