// Shared pieces of the installer tests: a local HTTPS stand-in for the
// documentation wiki, and a temporary tree with fake code-server and sudo
// tools and a wiki nobody can reach.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/command_tree.h"
#include "installer/install.h"
#include "support/capture.h"
#include "support/child_group.h"
#include "support/run_program.h"

extern char** environ;

namespace tovi::installer::testing {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string and no error, so a test that must tell
// missing from empty asks fs::exists as well.
inline std::string readFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Makes the parent folders first, and throws if one of them is a regular file. Old content is
// replaced, so a second write to a path wins.
inline void writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
}

inline void writeScript(const fs::path& path, const std::string& body) {
  writeFile(path, "#!/bin/sh\n" + body);
  // Replaces the mode with 0744: without the owner's execute bit the script could not be started
  // as a program.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

using tovi::testing::capture;
using tovi::testing::Captured;

// The bare name is the fallback; posix_spawnp then looks it up in PATH.
inline std::string pythonProgram() {
  return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// A small HTTPS file server on 127.0.0.1 with a certificate made for the
// test; `certFile` is what SSL_CERT_FILE must name to trust it. Files under
// root() are served at the same paths; a missing file answers 404.
class HttpsWiki {
 public:
  HttpsWiki() {
    // The served folder is a subfolder of its own, so the key, certificate and server script
    // beside it are not reachable by URL.
    root_ = dir_.path() / "site";
    fs::create_directories(root_);
    cert_ = dir_.path() / "cert.pem";
    key_ = dir_.path() / "key.pem";
    // -nodes leaves the key without a passphrase, which the server could not type in. The
    // subjectAltName entry lets a client that checks the host accept the numeric address
    // 127.0.0.1. The quotes keep a path with spaces in one piece.
    std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout '" +
        key_.string() + "' -out '" + cert_.string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0)
      throw std::runtime_error("openssl could not make a certificate");
    const fs::path server = dir_.path() / "server.py";
    // Port 0 has the system choose a free port, so parallel runs do not collide. The port is
    // printed after the socket listens, and flushed because output to a pipe is otherwise held
    // back while serve_forever runs.
    writeFile(server, R"PY(import functools, http.server, ssl, sys
root, cert, key = sys.argv[1:4]
class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
srv = http.server.ThreadingHTTPServer(('127.0.0.1', 0), functools.partial(Handler, directory=root))
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
print(srv.server_address[1], flush=True)
srv.serve_forever()
)PY");
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end, which is how the port number gets
    // back here.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::string py = pythonProgram();
    std::vector<std::string> args = {py, server.string(), root_.string(), cert_.string(),
                                     key_.string()};
    std::vector<char*> argv;
    // These pointers refer to the strings in `args`, which must therefore stay unchanged until the
    // spawn returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A group of its own, ended by server_ even when this constructor throws.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    // The group number set above has no effect without this flag; 0 there means a new group named
    // after the child's own pid.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, py.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(pipeFds[1]);
    // The parent's write end is closed by now. If it stayed open, the read below would never see
    // end of file when the server dies before printing.
    if (rc != 0) {
      ::close(pipeFds[0]);
      throw std::runtime_error("cannot start python3");
    }
    // Taken over before the first read, so that the throw for an empty line below also ends the
    // child.
    server_ = tovi::testing::ChildGroup(pid);
    std::string line;
    char ch;
    while (::read(pipeFds[0], &ch, 1) == 1 && ch != '\n') line.push_back(ch);
    ::close(pipeFds[0]);
    // End of file without a byte means that the server exited before it could print its port.
    if (line.empty()) throw std::runtime_error("the HTTPS stand-in did not start");
    port_ = std::stoi(line);
  }
  HttpsWiki(const HttpsWiki&) = delete;
  HttpsWiki& operator=(const HttpsWiki&) = delete;

  int port() const { return port_; }
  // Must name the same path as filesDir(): put("SKILL.md", ...) is answered at filesUrl() +
  // "/SKILL.md".
  std::string filesUrl() const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/api/v1/pages/tovi-vscode/files";
  }
  fs::path filesDir() const { return root_ / "api/v1/pages/tovi-vscode/files"; }
  const fs::path& certFile() const { return cert_; }
  void put(const std::string& relative, const std::string& content) const {
    writeFile(filesDir() / relative, content);
  }

 private:
  // Declared before server_, so it is destroyed after it: the server is gone before its folder
  // goes.
  tovi::testing::TempDir dir_;
  fs::path root_, cert_, key_;
  tovi::testing::ChildGroup server_;
  int port_ = 0;
};

// Nothing listens on port 1 of the loopback (serving it needs root): the wiki
// as an offline container sees it, refused at once.
inline const std::string kUnreachableWiki = "https://127.0.0.1:1/api/v1/pages/tovi-vscode/files";

// A temporary tree standing in for the machine: a home folder, a /tmp, a
// code-server page and fake code-server and sudo tools that record what
// they were asked to do.
class FakeMachine {
 public:
  explicit FakeMachine(const std::string& wikiUrl = kUnreachableWiki) {
    root_ = dir_.path();
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "tmp");
    // Expects the package path as its second argument and copies the file and its mode at once,
    // because the installer deletes the package afterwards. A `code-server.refuse` file makes it
    // print that text and exit 0; a `code-server.fail` file sends its text to standard error with
    // exit 1. The refusal is looked at first.
    writeScript(root_ / "bin/code-server",
                "echo \"$@\" > '" + (root_ / "code-server.args").string() +
                    "'\n"
                    "cp \"$2\" '" +
                    (root_ / "installed.vsix").string() +
                    "'\n"
                    "stat -c '%a' \"$2\" > '" +
                    (root_ / "installed.mode").string() +
                    "'\n"
                    "if [ -f '" +
                    (root_ / "code-server.refuse").string() +
                    "' ]; then cat '" + (root_ / "code-server.refuse").string() +
                    "'; exit 0; fi\n"
                    "echo 'Installing extensions...'\n"
                    "if [ -f '" +
                    (root_ / "code-server.fail").string() +
                    "' ]; then\n"
                    "  cat '" +
                    (root_ / "code-server.fail").string() + "' >&2; exit 1\nfi\n");
    // Appends where code-server's script overwrites, so the number of lines is the number of
    // calls. Without a `sudo.fail` file it runs the given command as the current user, so the page
    // in the tree really changes.
    writeScript(root_ / "bin/sudo", "echo \"$@\" >> '" + (root_ / "sudo.args").string() +
                                        "'\n"
                                        "if [ -f '" +
                                        (root_ / "sudo.fail").string() +
                                        "' ]; then\n"
                                        "  cat '" +
                                        (root_ / "sudo.fail").string() +
                                        "' >&2; exit 1\nfi\n"
                                        "exec \"$@\"\n");
    paths.home = (root_ / "home").string();
    paths.tempDir = (root_ / "tmp").string();
    paths.codeServerCli = (root_ / "bin/code-server").string();
    paths.wikiFilesUrl = wikiUrl;
    paths.workbenchHtml = (root_ / "code-server/workbench.html").string();
    paths.sudo = (root_ / "bin/sudo").string();
    // Needs to be non-empty for the install to go ahead; no socket is created at this path.
    paths.ipcHook = (root_ / "vscode-ipc-test.sock").string();
    paths.commandTree = app::commandTree;
  }

  const fs::path& root() const { return root_; }
  fs::path home() const { return root_ / "home"; }
  // A tool's .args file appears with its first call, so its existence proves the call.
  bool ran(const std::string& tool) const { return fs::exists(root_ / (tool + ".args")); }
  std::string args(const std::string& tool) const { return readFile(root_ / (tool + ".args")); }

  // Public so that a test can redirect one path before the run.
  InstallPaths paths;

 private:
  tovi::testing::TempDir dir_;
  fs::path root_;
};

}  // namespace tovi::installer::testing
