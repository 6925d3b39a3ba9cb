// Runs the built program as a user's shell would, with a clean environment,
// and captures what it writes and how it ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovi::testing {

struct ProgramResult {
  int status = -1;  // exit status, or 128+N when killed by signal N
  std::string out;
  std::string err;
};

// Environment: PATH, a fresh temporary HOME (removed afterwards) unless
// `env` names HOME, then every entry of `env`. When `env` names a port in
// TOVI_VSCODE_PORT, the fresh HOME registers a window on it with the
// scripted server's secret (registry.h), as an editor window would.
ProgramResult runProgram(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env = {},
                         const std::string& stdinData = "");

struct RunOptions {
  std::map<std::string, std::string> env;
  std::string stdinData;
  // Leave HOME out of the environment altogether.
  bool unsetHome = false;
  // Register no window in the fresh HOME, whatever TOVI_VSCODE_PORT says.
  bool registerNothing = false;
  // Close the read end of stdout after this many bytes, as `| head -c N`
  // would; the rest of the output is not captured. 0: no reader from the
  // start, as with `| true`.
  std::optional<std::size_t> stdoutReadLimit;
  // The child is killed after this long, so a hung program fails its test.
  std::chrono::milliseconds timeout{30000};
  // Program to run instead of the built one.
  std::string binary;
  // Working directory of the child; empty: this process's own.
  std::string cwd;
};

ProgramResult runProgram(const std::vector<std::string>& args, const RunOptions& options);

// A temporary directory removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes `content` to `relative` under the directory, creating parents.
  std::filesystem::path write(const std::string& relative, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

}  // namespace tovi::testing
