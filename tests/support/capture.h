// What an in-process step writes: the program's output module writes
// straight to descriptors 1 and 2, so they are sent to files meanwhile.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace tovi::testing {

struct Captured {
  int status = 0;
  std::string out;
  std::string err;
};

// A file in the temporary folder, closed and removed however the step ends.
class CaptureFile {
 public:
  explicit CaptureFile(const char* name) {
    path_ = (std::filesystem::temp_directory_path() / name).string() + "-XXXXXX";
    fd_ = ::mkstemp(path_.data());
    if (fd_ < 0) throw std::runtime_error("capture: cannot make " + path_);
  }
  ~CaptureFile() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;
  int fd() const { return fd_; }
  std::string read() const {
    std::ifstream f(path_, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// Points descriptor `target` at `fd` until it goes.
class Redirect {
 public:
  Redirect(int target, int fd) : target_(target), saved_(::dup(target)) { ::dup2(fd, target); }
  ~Redirect() {
    ::dup2(saved_, target_);
    ::close(saved_);
  }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

 private:
  int target_;
  int saved_;
};

// Runs `step` with file descriptors 1 and 2 sent to files.
inline Captured capture(const std::function<int()>& step) {
  std::fflush(stdout);
  std::fflush(stderr);
  CaptureFile out("tovi-capture-out");
  CaptureFile err("tovi-capture-err");
  Captured c;
  {
    Redirect toOut(1, out.fd());
    Redirect toErr(2, err.fd());
    c.status = step();
  }
  c.out = out.read();
  c.err = err.read();
  return c;
}

}  // namespace tovi::testing
