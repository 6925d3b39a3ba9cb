// What an in-process step writes: the program's output module writes
// straight to descriptors 1 and 2, so they are sent to files meanwhile.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace tovi::testing {

struct Captured {
  int status = 0;
  std::string out;
  std::string err;
};

inline std::string readCaptured(const char* path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Runs `step` with file descriptors 1 and 2 sent to files.
inline Captured capture(const std::function<int()>& step) {
  std::fflush(stdout);
  std::fflush(stderr);
  char outName[] = "/tmp/tovi-capture-out-XXXXXX";
  char errName[] = "/tmp/tovi-capture-err-XXXXXX";
  int outFd = ::mkstemp(outName);
  int errFd = ::mkstemp(errName);
  int savedOut = ::dup(1);
  int savedErr = ::dup(2);
  ::dup2(outFd, 1);
  ::dup2(errFd, 2);
  Captured c;
  try {
    c.status = step();
  } catch (...) {
    ::dup2(savedOut, 1);
    ::dup2(savedErr, 2);
    throw;
  }
  ::dup2(savedOut, 1);
  ::dup2(savedErr, 2);
  ::close(savedOut);
  ::close(savedErr);
  ::close(outFd);
  ::close(errFd);
  c.out = readCaptured(outName);
  c.err = readCaptured(errName);
  ::unlink(outName);
  ::unlink(errName);
  return c;
}

}  // namespace tovi::testing
