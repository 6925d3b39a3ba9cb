// tovi-spawner: starts shells for the extension host.
//
// Node's spawn forks the whole extension host, and a fork copies its page
// tables: 7 ms at 50 MB, 20-40 ms in a large host, with the host's only
// thread stopped meanwhile. This small process starts them with vfork,
// whose cost does not grow with anyone's size.
//
// Lines in on stdin (fields hex-encoded, "-" when empty):
//   run ID COMMAND CWD ENV     ENV is NAME=VALUE entries, each ending in NUL
//   opened ID                  the host holds its own ends of the output pipes
//   release ID                 the run is over: close the write end of stdin
// Lines out on stdout:
//   hello PID PIPE_FD               a pipe of its own, for the host to try opening
//   started ID PID OUT_FD ERR_FD    open /proc/PID_OF_SPAWNER/fd/OUT_FD to read
//   fail ID ERRNO                   nothing started
//   exit ID CODE -  |  exit ID - SIGNAL
// The spawner keeps a run's pipe ends until "opened", so the numbers stay
// valid however late the host reads "started".
//
// Nothing it started outlives the host: when stdin closes (the host ended or
// stopped it, however it was killed), when the host is gone (a parent-death
// signal; argv[1] is the host's pid, to catch a host that died before that
// was set), or on SIGTERM, SIGINT or SIGHUP, every run's process group gets
// SIGTERM, then SIGKILL for what is left after a second, and it exits. A
// command's background jobs may outlive the command, not the host: the
// spawner is their subreaper, so once their shell has ended they are its
// children, and they get the same signals.
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

enum { MAX_RUNS = 4096, STOP_GRACE_MS = 1000, STOP_POLL_MS = 20 };

struct run {
  bool used, exited, opened, released;
  long id;
  pid_t pid;
  int out_r, err_r, in_w;
};

static struct run runs[MAX_RUNS];
static int wake[2];
static volatile sig_atomic_t stop_requested;

static void on_child(int sig) {
  (void)sig;
  int saved = errno;
  (void)!write(wake[1], "x", 1);
  errno = saved;
}

static void on_stop(int sig) {
  stop_requested = sig;
  on_child(sig);
}

// Sends `sig` (when not 0) to every live process whose parent is this one,
// and to the group it leads: the shells still running, and what ended shells
// left behind. Returns how many there are.
static int each_child(int sig) {
  DIR *proc = opendir("/proc");
  if (!proc) return 0;
  const pid_t self = getpid();
  int found = 0;
  struct dirent *e;
  while ((e = readdir(proc))) {
    char *end;
    long pid = strtol(e->d_name, &end, 10);
    if (*end || pid <= 1) continue;
    char path[64], stat[512];
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ssize_t n = read(fd, stat, sizeof stat - 1);
    close(fd);
    if (n <= 0) continue;
    stat[n] = 0;
    // "pid (comm) state ppid pgrp ...": comm may hold anything, ")" included.
    char *after = strrchr(stat, ')');
    char state;
    long ppid, pgrp;
    if (!after || sscanf(after + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
    if (ppid != self || state == 'Z') continue;
    found++;
    if (sig) {
      if (pgrp == pid) kill(-(pid_t)pid, sig);
      kill((pid_t)pid, sig);
    }
  }
  closedir(proc);
  return found;
}

static void signal_groups(int sig) {
  for (int i = 0; i < MAX_RUNS; i++)
    if (runs[i].used && runs[i].pid > 1) kill(-runs[i].pid, sig);
  each_child(sig);
}

static bool groups_left(void) {
  for (int i = 0; i < MAX_RUNS; i++)
    if (runs[i].used && runs[i].pid > 1 && kill(-runs[i].pid, 0) == 0) return true;
  return each_child(0) > 0;
}

// Nobody is left to read these runs or learn how they end: stop them all,
// as exec stops a command, SIGTERM first and SIGKILL after a grace.
static void stop_all_and_exit(void) __attribute__((noreturn));
static void stop_all_and_exit(void) {
  signal_groups(SIGTERM);
  for (int waited = 0; waited < STOP_GRACE_MS; waited += STOP_POLL_MS) {
    while (waitpid(-1, NULL, WNOHANG) > 0) {
    }
    if (!groups_left()) _exit(0);
    poll(NULL, 0, STOP_POLL_MS);
  }
  // SIGKILL, again for a moment: a process whose parent was just killed
  // comes to this one only then.
  for (int round = 0; round < 10; round++) {
    signal_groups(SIGKILL);
    while (waitpid(-1, NULL, WNOHANG) > 0) {
    }
    if (!groups_left()) break;
    poll(NULL, 0, STOP_POLL_MS);
  }
  _exit(0);
}

static void reply(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void reply(const char *fmt, ...) {
  char line[128];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  for (int off = 0; off < n;) {
    ssize_t w = write(1, line + off, (size_t)(n - off));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) stop_all_and_exit();  // the host is gone
    off += (int)w;
  }
}

static void fail(long id, int error) { reply("fail %ld %d\n", id, error); }

static void close_fd(int *fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

static void free_if_done(struct run *r) {
  if (r->used && r->exited && r->opened && r->released) r->used = false;
}

static struct run *find(long id) {
  for (int i = 0; i < MAX_RUNS; i++)
    if (runs[i].used && runs[i].id == id) return &runs[i];
  return NULL;
}

// Decodes a hex field in place; "-" is the empty string. Returns the length or -1.
static long unhex(char *s) {
  if (strcmp(s, "-") == 0) {
    s[0] = 0;
    return 0;
  }
  size_t n = strlen(s);
  if (n % 2) return -1;
  for (size_t i = 0; i < n / 2; i++) {
    int v = 0;
    for (int k = 0; k < 2; k++) {
      char c = s[2 * i + k];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    s[i] = (char)v;
  }
  s[n / 2] = 0;
  return (long)(n / 2);
}

// vfork: the child borrows our memory until its exec, so nothing is copied.
// It runs as Node runs a detached child: a session and process group of its
// own, every signal at its default and none blocked. posix_spawn cannot do
// that: it leaves the C library's two internal signals ignored, and an
// ignored signal stays ignored across exec.
static pid_t spawn_shell(char **argv, char **envp, const char *cwd, int in, int out, int err) {
  static volatile int child_errno;
  // Raw calls: the C library's own filters keep its internal signals out of sets.
  uint64_t block_all = ~(uint64_t)0, none = 0, old = 0;
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &block_all, &old, sizeof(uint64_t));
  child_errno = 0;
  pid_t pid = vfork();
  if (pid == 0) {
    struct {
      void (*handler)(int);
      unsigned long flags;
      void (*restorer)(void);
      uint64_t mask;
    } dfl = {SIG_DFL, 0, NULL, 0};
    for (int sig = 1; sig <= 64; sig++)
      if (sig != SIGKILL && sig != SIGSTOP) syscall(SYS_rt_sigaction, sig, &dfl, NULL, sizeof(uint64_t));
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, NULL, sizeof(uint64_t));
    if (setsid() < 0 || (cwd && chdir(cwd) < 0) || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
      child_errno = errno;
      _exit(127);
    }
    execve(argv[0], argv, envp);
    child_errno = errno;
    _exit(127);
  }
  int fork_errno = errno;
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &old, NULL, sizeof(uint64_t));
  if (pid < 0) return -fork_errno;
  if (child_errno) {
    int e = child_errno;
    waitpid(pid, NULL, 0);
    return -e;
  }
  return pid;
}

static void start(long id, char *cmd, char *cwd, char *env) {
  long env_len = unhex(env);
  if (unhex(cmd) < 0 || unhex(cwd) < 0 || env_len < 0) {
    fail(id, EINVAL);
    return;
  }
  struct run *slot = NULL;
  for (int i = 0; i < MAX_RUNS && !slot; i++)
    if (!runs[i].used) slot = &runs[i];
  if (!slot) {
    fail(id, EAGAIN);
    return;
  }
  size_t count = 0;
  for (long i = 0; i < env_len; i++)
    if (env[i] == 0) count++;
  char **envp = calloc(count + 1, sizeof *envp);
  if (!envp) {
    fail(id, ENOMEM);
    return;
  }
  size_t k = 0;
  for (long i = 0; i < env_len && k < count; i += (long)strlen(env + i) + 1) envp[k++] = env + i;

  // Close-on-exec: the shell gets them only as its 0, 1 and 2.
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
    int e = errno;
    for (int i = 0; i < 2; i++) {
      close_fd(&in[i]);
      close_fd(&out[i]);
      close_fd(&err[i]);
    }
    free(envp);
    fail(id, e);
    return;
  }
  // "--": a command that begins with "-" is a command, not an option of bash's.
  char shell[] = "/bin/bash", login[] = "-lc", end_of_options[] = "--";
  char *argv[] = {shell, login, end_of_options, cmd, NULL};
  pid_t pid = spawn_shell(argv, envp, *cwd ? cwd : NULL, in[0], out[1], err[1]);
  free(envp);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    fail(id, -pid);
    return;
  }
  *slot = (struct run){true, false, false, false, id, pid, out[0], err[0], in[1]};
  reply("started %ld %d %d %d\n", id, (int)pid, out[0], err[0]);
}

static void reap(void) {
  int status;
  pid_t pid;
  while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
    for (int i = 0; i < MAX_RUNS; i++) {
      struct run *r = &runs[i];
      if (!r->used || r->exited || r->pid != pid) continue;
      r->exited = true;
      if (WIFSIGNALED(status))
        reply("exit %ld - %d\n", r->id, WTERMSIG(status));
      else
        reply("exit %ld %d -\n", r->id, WEXITSTATUS(status));
      free_if_done(r);
      break;
    }
  }
}

static void handle(char *line) {
  char *save = NULL;
  char *op = strtok_r(line, " ", &save);
  char *id_text = strtok_r(NULL, " ", &save);
  if (!op || !id_text) return;
  long id = strtol(id_text, NULL, 10);
  if (strcmp(op, "run") == 0) {
    char *cmd = strtok_r(NULL, " ", &save);
    char *cwd = strtok_r(NULL, " ", &save);
    char *env = strtok_r(NULL, " ", &save);
    if (!cmd || !cwd || !env) {
      fail(id, EINVAL);
      return;
    }
    start(id, cmd, cwd, env);
    return;
  }
  struct run *r = find(id);
  if (!r) return;
  if (strcmp(op, "opened") == 0 && !r->opened) {
    r->opened = true;
    close_fd(&r->out_r);
    close_fd(&r->err_r);
  } else if (strcmp(op, "release") == 0 && !r->released) {
    r->released = true;
    close_fd(&r->in_w);
  }
  free_if_done(r);
}

int main(int argc, char **argv) {
  // Nothing is started yet: a host already gone needs no cleaning up.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (argc > 1 && getppid() != (pid_t)strtol(argv[1], NULL, 10)) return 0;
  // What a run's shell leaves running becomes ours when it ends (reap takes
  // their exits), so the stop below reaches it.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK)) return 1;
  signal(SIGPIPE, SIG_IGN);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_child;
  sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigaction(SIGCHLD, &sa, NULL);
  struct sigaction stop;
  memset(&stop, 0, sizeof stop);
  stop.sa_handler = on_stop;
  stop.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &stop, NULL);
  sigaction(SIGINT, &stop, NULL);
  sigaction(SIGHUP, &stop, NULL);
  reply("hello %d %d\n", (int)getpid(), wake[0]);

  size_t cap = 1 << 16, len = 0;
  char *buf = malloc(cap);
  if (!buf) return 1;
  for (;;) {
    struct pollfd fds[2] = {{0, POLLIN, 0}, {wake[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) {
      char drain[64];
      while (read(wake[0], drain, sizeof drain) > 0) {
      }
      if (stop_requested) break;
      reap();
    }
    if (!fds[0].revents) continue;
    if (cap - len < 4096) {
      char *bigger = realloc(buf, cap * 2);
      if (!bigger) break;
      buf = bigger;
      cap *= 2;
    }
    ssize_t n = read(0, buf + len, cap - len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the host is gone, or let us go
    len += (size_t)n;
    char *line = buf, *nl;
    while ((nl = memchr(line, '\n', len - (size_t)(line - buf)))) {
      *nl = 0;
      handle(line);
      line = nl + 1;
    }
    len -= (size_t)(line - buf);
    memmove(buf, line, len);
  }
  free(buf);
  stop_all_and_exit();
}
