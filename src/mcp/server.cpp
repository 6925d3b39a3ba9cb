#include "mcp/server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <list>
#include <memory>
#include <thread>

#include "base/failure.h"
#include "base/output.h"
#include "base/system_error.h"
#include "bridge/transport.h"
#include "cli/command_tree.h"
#include "mcp/call_words.h"
#include "mcp/session.h"

namespace tovi::mcp {
namespace {

using nlohmann::json;

constexpr std::size_t kReadChunk = 64 * 1024;
// A streamed call's output went out as progress: only its end is kept.
constexpr std::size_t kKeptTail = 256 * 1024;
// Other commands print one answer, JSON up to the transport's 64 MiB.
constexpr std::size_t kKeptWhole = 80u << 20;

volatile sig_atomic_t gStop = 0;
void onStopSignal(int) { gStop = 1; }

struct Stream {
  int fd = -1;
  std::string kept;
  bool cut = false;
  std::string partial;  // an incomplete UTF-8 sequence held back from progress

  void keep(std::string_view bytes, std::size_t limit) {
    kept.append(bytes);
    // Trimmed in steps, so the copying stays linear in what was read.
    if (kept.size() > 2 * limit) {
      kept.erase(0, kept.size() - limit);
      cut = true;
    }
  }
  void finish(std::size_t limit) {
    if (kept.size() > limit) {
      kept.erase(0, kept.size() - limit);
      cut = true;
    }
  }
};

// What a call run in process shares with its thread. The thread writes
// `output` and `status`, then sets `done`; the loop reads them after that.
struct InProcess {
  out::CapturedOutput output;
  int status = 1;
  bridge::Interrupt interrupt;
  std::atomic<bool> done = false;
};

struct Call {
  CallStart start;
  pid_t pid = -1;  // a forked call's process
  Stream out;
  Stream err;
  std::unique_ptr<InProcess> inProcess;  // or a call run on a thread
  std::thread thread;
  bool cancelled = false;
  std::uint64_t progress = 0;

  bool ended() const { return inProcess ? inProcess->done.load() : out.fd < 0 && err.fd < 0; }
};

// How many bytes at the end of `bytes` start a UTF-8 sequence not yet whole.
std::size_t incompleteTail(std::string_view bytes) {
  const std::size_t n = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(bytes[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return need > back ? back : 0;
  }
  return 0;
}

void send(const json& message) { out::writeStdout(frame(message)); }

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// A pipe the calls' threads write a byte to when they end, so the poll
// wakes for them.
struct WakePipe {
  int read = -1;
  int write = -1;
  WakePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw base::Failure("mcp: cannot make a pipe");
    read = fds[0];
    write = fds[1];
  }
  ~WakePipe() {
    ::close(read);
    ::close(write);
  }
  void drain() const {
    char buf[256];
    while (::read(read, buf, sizeof buf) > 0) {
    }
  }
};

class Server {
 public:
  Server(const CommandRunner& runner, const sigset_t& childMask, const cli::CommandNode& tree)
      : runner_(runner), childMask_(childMask), session_(toolsFromTree(tree)) {}
  ~Server() { stopAll(); }

  int serve(const sigset_t& waitMask);

 private:
  void onInput(std::string_view bytes);
  void onLine(std::string_view line);
  void start(CallStart start);
  void startInProcess(CallStart start);
  void startThread(Call& call);
  void fork(CallStart start);
  void readFrom(Call& call, Stream& stream);
  void progress(Call& call, Stream& stream, std::string_view bytes);
  void finish(Call& call);
  Finished finishedInProcess(Call& call);
  Finished finishedProcess(Call& call);
  void stopAll();

  const CommandRunner& runner_;
  sigset_t childMask_;
  Session session_;
  std::list<Call> calls_;
  WakePipe wake_;
  std::string input_;
  bool discarding_ = false;  // inside a line that was too long
};

int Server::serve(const sigset_t& waitMask) {
  bool inputOpen = true;
  try {
    // At the end of input the running calls still finish and are answered;
    // a client that will not wait sends SIGTERM, which stops them.
    while ((inputOpen || !calls_.empty()) && !gStop) {
      // Standard output too, for no event: its error or hang-up says the
      // client is gone (a reader that closed its end), and nothing of ours
      // may run on for nobody.
      std::vector<pollfd> fds{{inputOpen ? STDIN_FILENO : -1, POLLIN, 0},
                              {wake_.read, POLLIN, 0},
                              {STDOUT_FILENO, 0, 0}};
      for (Call& c : calls_) {
        for (Stream* s : {&c.out, &c.err}) {
          if (s->fd >= 0) fds.push_back({s->fd, POLLIN, 0});
        }
      }
      if (::ppoll(fds.data(), fds.size(), nullptr, &waitMask) < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        throw base::Failure("mcp: poll failed");
      }
      if (inputOpen && fds[0].revents != 0) {
        char buf[kReadChunk];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n > 0) {
          onInput({buf, static_cast<std::size_t>(n)});
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          inputOpen = false;
          // A last message without its newline still counts.
          if (!input_.empty() && !discarding_) onLine(input_);
          input_.clear();
        }
      }
      if ((fds[2].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) throw out::WriteFailed{};
      if (fds[1].revents != 0) wake_.drain();
      for (auto it = calls_.begin(); it != calls_.end();) {
        readFrom(*it, it->out);
        readFrom(*it, it->err);
        if (it->ended()) {
          finish(*it);
          it = calls_.erase(it);
        } else {
          ++it;
        }
      }
    }
  } catch (const out::WriteFailed&) {
    stopAll();
    throw;
  }
  stopAll();
  return 0;
}

void Server::onInput(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto nl = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, nl);
    if (!discarding_) {
      if (input_.size() + piece.size() > kMaxLineBytes) {
        discarding_ = true;
        input_.clear();
        send(Session::tooLong());
      } else {
        input_.append(piece);
      }
    }
    if (nl == std::string_view::npos) return;
    if (!discarding_) onLine(input_);
    input_.clear();
    discarding_ = false;
    bytes.remove_prefix(nl + 1);
  }
}

void Server::onLine(std::string_view line) {
  Reaction r = session_.onLine(line);
  for (const json& m : r.messages) send(m);
  if (r.start) start(std::move(*r.start));
  if (r.cancel) {
    for (Call& c : calls_) {
      if (c.start.id == *r.cancel && !c.cancelled) {
        // What Ctrl+C does: the command's connection closes with it, so the
        // editor stops its process group and withdraws its questions. A
        // call in process only reads: its connection is shut, and its
        // thread ends unanswered.
        if (c.inProcess) {
          c.inProcess->interrupt.trigger();
        } else {
          ::kill(c.pid, SIGINT);
        }
        c.cancelled = true;
      }
    }
  }
}

void Server::start(CallStart s) {
  if (s.tool->inProcess) {
    startInProcess(std::move(s));
  } else {
    fork(std::move(s));
  }
}

void Server::startInProcess(CallStart s) {
  Call& c = calls_.emplace_back();
  c.start = std::move(s);
  c.inProcess = std::make_unique<InProcess>();
  try {
    startThread(c);
  } catch (const std::system_error& e) {
    // No thread to be had (a process or memory limit): this call is
    // refused; the ones running go on.
    const json id = c.start.id;
    calls_.pop_back();
    send(errorMessage(id, -32603, std::string("cannot start the call: ") + e.what()));
    session_.ended(id);
  }
}

void Server::startThread(Call& c) {
  // The thread inherits the loop's mask: the stop signals stay for ppoll.
  c.thread = std::thread([&runner = runner_, state = c.inProcess.get(),
                          line = c.start.commandLine, wake = wake_.write] {
    {
      out::ScopedSink sink(state->output);
      bridge::Interrupt::Scope interrupt(state->interrupt);
      int status = 1;
      try {
        status = runner(line);
      } catch (...) {
      }
      // As the status a process ends with.
      state->status = status & 0xff;
    }
    state->done.store(true);
    const char byte = 1;
    // A full pipe wakes the loop anyway.
    [[maybe_unused]] const ssize_t n = ::write(wake, &byte, 1);
  });
}

void Server::fork(CallStart s) {
  // Everything the child needs is made before the fork: calls may be running
  // on threads, and between fork and exec the child may only make
  // async-signal-safe calls (another thread may hold the allocator's lock).
  // The command line goes in a memory file, not in argv (see call_words.h).
  std::string program = "tovi-vscode";
  std::string marker(kCallWordsArg);
  char* argv[] = {program.data(), marker.data(), nullptr};
  // A call that cannot start is answered with why, what it opened closed.
  const auto refuse = [&](int err, std::initializer_list<int> opened) {
    for (int fd : opened) ::close(fd);
    send(errorMessage(s.id, -32603, "cannot start the call: " + base::systemErrorText(err)));
    session_.ended(s.id);
  };
  const int wordsFd = callWordsFile(s.commandLine);
  if (wordsFd < 0) return refuse(errno, {});

  int outPipe[2];
  int errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return refuse(errno, {wordsFd});
  if (::pipe2(errPipe, O_CLOEXEC) != 0) return refuse(errno, {wordsFd, outPipe[0], outPipe[1]});
  std::fflush(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child: this program on the call's command line, its streams on
    // the pipes. It ends with the server, however that ends (SIGKILL
    // included; the death signal survives the exec, and it follows the
    // thread that forked, always the loop's): its connection then
    // closes, and the editor stops the command and withdraws the question.
    // The call starts no process of its own (tools are only commands that
    // reach the editor), so nothing outlives it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);  // the server died before prctl
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    ::sigprocmask(SIG_SETMASK, &childMask_, nullptr);
    const int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull >= 0) ::dup2(devNull, STDIN_FILENO);
    ::dup2(outPipe[1], STDOUT_FILENO);
    ::dup2(errPipe[1], STDERR_FILENO);
    // dup2 onto itself would keep close-on-exec.
    if (wordsFd == kCallWordsFd) {
      ::fcntl(kCallWordsFd, F_SETFD, 0);
    } else {
      ::dup2(wordsFd, kCallWordsFd);
    }
    ::close_range(kCallWordsFd + 1, ~0U, 0);
    ::execv("/proc/self/exe", argv);
    ::_exit(127);
  }
  if (pid < 0) return refuse(errno, {wordsFd, outPipe[0], outPipe[1], errPipe[0], errPipe[1]});
  ::close(wordsFd);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  setNonBlocking(outPipe[0]);
  setNonBlocking(errPipe[0]);
  Call& c = calls_.emplace_back();
  c.start = std::move(s);
  c.pid = pid;
  c.out.fd = outPipe[0];
  c.err.fd = errPipe[0];
}

void Server::readFrom(Call& call, Stream& stream) {
  const bool streamed = call.start.tool->output == ToolOutput::Streamed;
  const std::size_t limit = streamed ? kKeptTail : kKeptWhole;
  char buf[kReadChunk];
  // A bounded number of reads per turn, so one busy call cannot starve the rest.
  for (int turn = 0; turn < 16 && stream.fd >= 0; ++turn) {
    const ssize_t n = ::read(stream.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      ::close(stream.fd);
      stream.fd = -1;
      if (!stream.partial.empty()) progress(call, stream, {});
      return;
    }
    const std::string_view bytes(buf, static_cast<std::size_t>(n));
    stream.keep(bytes, limit);
    if (streamed && call.start.progressToken && !call.cancelled) progress(call, stream, bytes);
  }
}

void Server::progress(Call& call, Stream& stream, std::string_view bytes) {
  if (!call.start.progressToken) return;
  std::string text = std::move(stream.partial);
  text.append(bytes);
  stream.partial.clear();
  if (stream.fd >= 0) {
    const std::size_t hold = incompleteTail(text);
    stream.partial = text.substr(text.size() - hold);
    text.resize(text.size() - hold);
  }
  if (text.empty()) return;
  call.progress += text.size();
  send({{"jsonrpc", "2.0"},
        {"method", "notifications/progress"},
        {"params",
         {{"progressToken", *call.start.progressToken},
          {"progress", call.progress},
          {"message", plainText(text)}}}});
}

void Server::finish(Call& call) {
  Finished f = call.inProcess ? finishedInProcess(call) : finishedProcess(call);
  session_.ended(call.start.id);
  // A cancelled call gets no answer.
  if (call.cancelled) return;
  send(Session::answer(call.start, toolResult(*call.start.tool, f)));
}

Finished Server::finishedInProcess(Call& call) {
  call.thread.join();
  Finished f;
  f.status = call.inProcess->status;
  // Kept as a forked call's streams are (such a call prints one answer).
  for (auto [from, to] : {std::pair{&call.inProcess->output.outBytes, &call.out},
                          std::pair{&call.inProcess->output.errBytes, &call.err}}) {
    to->kept = std::move(*from);
    to->finish(kKeptWhole);
  }
  f.out = std::move(call.out.kept);
  f.err = std::move(call.err.kept);
  f.outCut = call.out.cut;
  f.errCut = call.err.cut;
  return f;
}

Finished Server::finishedProcess(Call& call) {
  int raw = 0;
  while (::waitpid(call.pid, &raw, 0) < 0 && errno == EINTR) {
  }
  call.pid = -1;
  Finished f;
  f.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : 1;
  if (WIFSIGNALED(raw) && !call.cancelled) {
    if (auto line = session_.log(call.start, "error", "tool call " + call.start.tool->name +
                                              " ended by signal " + std::to_string(WTERMSIG(raw))))
      send(*line);
  }
  const bool streamed = call.start.tool->output == ToolOutput::Streamed;
  call.out.finish(streamed ? kKeptTail : kKeptWhole);
  call.err.finish(streamed ? kKeptTail : kKeptWhole);
  f.out = std::move(call.out.kept);
  f.err = std::move(call.err.kept);
  f.outCut = call.out.cut;
  f.errCut = call.err.cut;
  return f;
}

void Server::stopAll() {
  for (Call& c : calls_) {
    if (c.inProcess) {
      c.inProcess->interrupt.trigger();
      continue;
    }
    if (c.pid <= 0) continue;  // reaped already: the pid may be another process's now
    ::kill(c.pid, SIGINT);
    for (Stream* s : {&c.out, &c.err}) {
      if (s->fd >= 0) ::close(s->fd);
      s->fd = -1;
    }
  }
  for (Call& c : calls_) {
    if (c.inProcess) {
      if (c.thread.joinable()) c.thread.join();
      continue;
    }
    if (c.pid <= 0) continue;
    while (::waitpid(c.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    c.pid = -1;
  }
  calls_.clear();
}

}  // namespace

int serve(const CommandRunner& runCommandLine, const cli::CommandNode& tree) {
  // SIGINT, SIGTERM and SIGHUP end the server (and its calls) between
  // messages: they are let through only while it waits.
  sigset_t stopSignals;
  sigset_t before;
  sigemptyset(&stopSignals);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopSignals, sig);
  ::sigprocmask(SIG_BLOCK, &stopSignals, &before);
  struct sigaction sa = {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  sigset_t waitMask = before;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigdelset(&waitMask, sig);

  Server server(runCommandLine, before, tree);
  return server.serve(waitMask);
}

int run(const Mcp& c, commands::Context& ctx) {
  if (!ctx.runCommandLine) throw base::Failure("mcp: this program cannot run tool calls");
  if (::isatty(STDIN_FILENO)) {
    out::writeStderr(
        "tovi-vscode mcp: serving the Model Context Protocol on standard input/output; an MCP "
        "client starts it.\n" +
        std::string(kRegistration));
  }
  return serve(ctx.runCommandLine, c.commandTree());
}

}  // namespace tovi::mcp
