// The rows of the black-box command tests: the built program against a
// scripted loopback server. Each row gives the command line, the exact
// request it must send, the canned answer, and the exact bytes and status it
// must end with. Each command module's rows are in <module>_test.cpp.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_bridge.h"
#include "support/run_program.h"
#include "support/styled_lines.h"

namespace tovi::testing {

using Args = std::vector<std::string>;

inline std::string ok(const std::string& m) { return ::tovi::testing::okLine(m); }
inline std::string error(const std::string& m) { return ::tovi::testing::errorLine(m); }
inline std::string hint(const std::string& m) { return ::tovi::testing::hintLine(m); }
inline std::string C(const std::string& t) {
  return "\x1b[36m" + t + "\x1b[0m";
}
inline std::string Y(const std::string& t) {
  return "\x1b[33m" + t + "\x1b[0m";
}
inline std::string D(const std::string& t) {
  return "\x1b[2m" + t + "\x1b[0m";
}

// What every command prints when the server closes without answering
// (a row's empty reply); "<port>" is filled in by the row test.
inline std::string noAnswer() {
  const std::string h =
      "The extension may be reloading or stuck; reload the VS Code window and try again.";
  return error("No answer from the tovi-vscode extension on port <port>: it closed the "
               "connection without answering.") +
         hint(h);
}

inline std::string answer(const std::string& body) {
  return FakeBridge::http(200, body);
}
inline std::string refusal(const std::string& body) {
  return FakeBridge::http(400, body);
}

struct Row {
  std::string name;
  Args args;
  std::string method;  // empty: no request may be sent
  std::string target;
  std::string body;   // POST body
  std::string reply;  // raw answer bytes; empty: close without answering
  std::string out;
  std::string err;
  int status = 0;
  std::string stdinData = "";
};

inline std::string expectedRequest(const Row& row, std::uint16_t port) {
  std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\nX-Tovi-Secret: " +
                     std::string(kTestSecret) + "\r\n";
  if (row.method == "GET") {
    return "GET " + row.target + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
  }
  return "POST " + row.target + " HTTP/1.1\r\n" + host +
         "Content-Type: application/json\r\nContent-Length: " + std::to_string(row.body.size()) +
         "\r\nConnection: close\r\n\r\n" + row.body;
}

// How config set ends its success line.
inline const std::string kSetTail = " (Global, applied live — no reload).";

class CommandRow : public ::testing::TestWithParam<Row> {};

inline std::string rowName(const ::testing::TestParamInfo<Row>& info) {
  return info.param.name;
}

}  // namespace tovi::testing
