// Operating-system pieces the install steps share: error texts, child
// processes with captured output, and private staging files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovi::installer {

struct ChildResult {
  int startError = 0;  // errno when the program could not be started
  bool exitedZero = false;
  std::string out;
  std::string err;
};

// Runs `program` with `args`, stdin from /dev/null, stdout and stderr
// captured in full, and waits for it. A program name without a slash is
// looked up on PATH.
ChildResult runCaptured(const std::string& program, const std::vector<std::string>& args);

// A file in a fresh private directory (mode 700) under `parent`, created
// exclusively with mode 600. Both are removed when the object goes. The
// fixed names in /tmp that other local users could pre-create or swap are
// never used for what we install or copy as root.
class StagingFile {
 public:
  StagingFile() = default;
  ~StagingFile();
  StagingFile(const StagingFile&) = delete;
  StagingFile& operator=(const StagingFile&) = delete;

  // Returns 0 or the errno of the failed step.
  int create(const std::string& parent, const std::string& fileName, std::string_view content);
  const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
};

// Reads a whole file; nullopt with errno set on failure.
std::optional<std::string> readWholeFile(const std::string& path);

// Writes `content` as the whole of `path`, mode 0600 from the first byte:
// into a new file beside it, then renamed over it, so a failed write leaves
// what was there and a link at `path` is replaced, never followed; 0 or errno.
int writeWholeFile(const std::string& path, std::string_view content);

// Makes `path` and its missing parents, each new one with mode 0700; what
// exists is left as it is (the write that follows reports a failure).
void createFolder(const std::string& path);

// Appends `content` to an existing file (never creates it); 0 or errno.
int appendToExisting(const std::string& path, std::string_view content);

}  // namespace tovi::installer
