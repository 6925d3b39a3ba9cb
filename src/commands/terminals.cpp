#include "commands/terminals.h"

#include <climits>

#include "base/failure.h"
#include "base/output.h"
#include "base/text.h"
#include "bridge/exec_events.h"
#include "bridge/protocol.h"
#include "bridge/transport.h"
#include "commands/common.h"
#include "commands/files.h"

namespace tovi::commands {

namespace route = bridge::route;

namespace {

// ---- the editor's answer, trusted for nothing

// The exit code as a status, or nothing when the answer has none.
std::optional<int> exitCodeOf(const json& item) {
  const json* m = member(item, "exitCode");
  if (!m || m->is_null()) return std::nullopt;
  if (!m->is_number_integer()) malformed("\"exitCode\" is not a whole number");
  return bridge::statusFromExitCode(*m);
}

std::string countText(const json& item, std::string_view key) {
  const json* m = member(item, key);
  return m && m->is_number_unsigned() ? std::to_string(m->get<std::uint64_t>()) : "";
}

// How long a wait that ran out had; an answer may say so without one being asked.
std::string waited(const std::optional<std::uint64_t>& wait) {
  return wait ? std::to_string(*wait) + " s" : std::string("its wait");
}

// Everything printed here comes from the person's terminals or the editor.
void write(const std::string& text) {
  out::writeStdout(out::terminalSafe(text, out::OwnStyles::Escape));
}

void writeOutput(const std::string& output, bool raw) {
  if (output.empty()) return;
  std::string text = raw ? coloursOnly(output) + std::string(out::kReset)
                         : out::terminalSafe(output, out::OwnStyles::Escape);
  if (output.back() != '\n') text += "\n";
  out::writeStdout(text);
}

std::string terminalName(const json& t) {
  return oneLine(textOf(t, "name")) + " (" + countText(t, "id") + ")";
}

int readLimit(const std::optional<std::uint64_t>& wait) {
  // The wait, a new terminal's shell coming up, and room for the answer.
  constexpr std::uint64_t kRoom = 40;
  if (!wait) return kRoom;
  return *wait > INT_MAX - kRoom ? INT_MAX : static_cast<int>(*wait + kRoom);
}

}  // namespace

std::string coloursOnly(std::string_view text) {
  std::string out;
  std::size_t plainFrom = 0;
  auto flushPlain = [&](std::size_t to) {
    std::string piece(text.substr(plainFrom, to - plainFrom));
    std::string joined;
    for (std::size_t i = 0; i < piece.size(); ++i) {
      if (piece[i] == '\r' && i + 1 < piece.size() && piece[i + 1] == '\n') continue;
      joined += piece[i];
    }
    out += out::terminalSafe(joined, out::OwnStyles::Escape);
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\x1b' || i + 1 >= text.size() || text[i + 1] != '[') continue;
    std::size_t j = i + 2;
    while (j < text.size() &&
           ((text[j] >= '0' && text[j] <= '9') || text[j] == ';' || text[j] == ':'))
      ++j;
    if (j < text.size() && text[j] == 'm') {
      flushPlain(i);
      out.append(text.substr(i, j + 1 - i));
      plainFrom = j + 1;
      i = j;
    }
  }
  flushPlain(text.size());
  return out;
}

int run(const Terminals& c, Context& ctx) {
  json answer = getOrFail(ctx, route::kTerminals);
  const json& list = arrayMember(answer, "terminals");
  if (c.json) {
    out::printJson(answer);
    return 0;
  }
  std::string text;
  for (const json& t : list) {
    if (!t.is_object()) malformed("a terminal is not an object");
    std::string line = (flagOf(t, "active") ? "* " : "  ") + countText(t, "id") + "  " +
                       oneLine(textOf(t, "name"));
    if (const std::string pid = countText(t, "pid"); !pid.empty()) line += "  pid " + pid;
    if (const std::string cwd = optTextOf(t, "cwd"); !cwd.empty()) line += "  " + oneLine(cwd);
    if (!flagOf(t, "shellIntegration")) line += "  (no shell integration)";
    if (const json* last = member(t, "lastCommand"); last && last->is_object()) {
      const auto code = exitCodeOf(*last);
      line += "  last: " + oneLine(textOf(*last, "command")) + " (exit " +
              (code ? std::to_string(*code) : "unknown") + ", " + optTextOf(*last, "endedAt") + ")";
    }
    text += line + "\n";
  }
  write(list.empty() ? "No terminals.\n" : text);
  return 0;
}

int run(const TerminalOutput& c, Context& ctx) {
  json body{{"last", c.last}, {"raw", c.raw}};
  if (c.terminal) body["terminal"] = *c.terminal;
  json answer = postOrFail(ctx, route::kTerminalOutput, body);
  const json& terminal = objectMember(answer, "terminal");
  const json& commands = arrayMember(answer, "commands");
  if (c.json) {
    out::printJson(answer);
    return 0;
  }
  if (commands.empty()) {
    write("No commands recorded in terminal " + terminalName(terminal) + " since " +
          optTextOf(answer, "recordSince") + ".\n");
    if (!flagOf(terminal, "shellIntegration")) {
      out::printHint("Shell integration is off in this terminal: its commands are not recorded.");
    }
    return 0;
  }
  for (const json& cmd : commands) {
    if (!cmd.is_object()) malformed("a command is not an object");
    write("$ " + oneLine(textOf(cmd, "command")) + "\n");
    if (flagOf(cmd, "startMissed")) {
      out::printHint("The record began after this command started: its output is missing.");
    }
    if (const std::string dropped = countText(cmd, "droppedBytes");
        !dropped.empty() && dropped != "0") {
      out::printHint("The first " + dropped + " bytes of its output were dropped (the last " +
                     std::to_string(kRecordedOutputMiB) + " MiB are kept).");
    }
    writeOutput(optTextOf(cmd, "output"), c.raw);
    std::vector<std::string> facts;
    if (flagOf(cmd, "running")) {
      facts.push_back("still running");
    } else {
      const auto code = exitCodeOf(cmd);
      facts.push_back(code ? "exit " + std::to_string(*code) : "exit code unknown");
    }
    if (const std::string cwd = optTextOf(cmd, "cwd"); !cwd.empty()) facts.push_back("in " + cwd);
    if (const std::string s = optTextOf(cmd, "startedAt"); !s.empty())
      facts.push_back("started " + s);
    if (const std::string e = optTextOf(cmd, "endedAt"); !e.empty()) facts.push_back("ended " + e);
    out::writeStdout(out::dim(out::terminalSafe("[" + oneLine(base::join(facts, ", ")) + "]",
                                                out::OwnStyles::Escape)) +
                     "\n");
  }
  return 0;
}

int run(const TerminalRun& c, Context& ctx) {
  json body{{"command", c.command}, {"show", c.show}};
  if (c.terminal) body["terminal"] = *c.terminal;
  if (c.newName) body["new"] = *c.newName;
  if (c.cwd) body["cwd"] = resolveAgainstCwd(*c.cwd);
  if (c.wait) body["waitSec"] = *c.wait;
  json answer = valueOrFail(bridge::post(ctx.bridge, route::kTerminalRun, body, readLimit(c.wait)));
  const std::string outcome = optTextOf(answer, "outcome");
  const json& terminal = objectMember(answer, "terminal");
  const std::string where = "terminal " + terminalName(terminal);
  int status = 0;
  if (outcome == "ended" || outcome == "closed") {
    const auto code = exitCodeOf(answer);
    status = code.value_or(1);
  } else if (outcome == "timeout") {
    status = bridge::kTimedOutStatus;
  } else if (outcome == "sent") {
    status = c.wait ? 1 : 0;
  } else if (outcome != "started") {
    throw base::Failure("unexpected answer from the extension: " + compact(&answer));
  }
  if (c.json) {
    out::printJson(answer);
    return status;
  }
  if (outcome == "started") {
    out::printSuccess("Running in " + where + ": " + oneLine(c.command));
  } else if (outcome == "sent") {
    const std::string what =
        "Shell integration is off in " + where + ": the command was typed there";
    if (c.wait) {
      out::printError(what + ", but its end cannot be seen, so there is no exit status.");
    } else {
      out::printSuccess(what + "; its end and exit status cannot be known.");
    }
  } else {
    writeOutput(optTextOf(answer, "output"), false);
    if (outcome == "timeout") {
      out::printError("Still running after " + waited(c.wait) + " in " + where +
                      "; it goes on there.");
    } else if (!exitCodeOf(answer)) {
      out::printHint(outcome == "closed" ? "The terminal closed and reported no exit code."
                                         : "The terminal reported no exit code.");
    } else if (outcome == "closed") {
      out::printHint("The terminal closed: its shell exited with " + std::to_string(status) + ".");
    }
  }
  return status;
}

int run(const Tasks& c, Context& ctx) {
  json answer = getOrFail(ctx, route::kTasks);
  const json& list = arrayMember(answer, "tasks");
  if (c.json) {
    out::printJson(answer);
    return 0;
  }
  std::string text;
  for (const json& t : list) {
    if (!t.is_object()) malformed("a task is not an object");
    std::string line = (flagOf(t, "running") ? "* " : "  ") + oneLine(textOf(t, "source")) + ": " +
                       oneLine(textOf(t, "name"));
    if (const std::string g = optTextOf(t, "group"); !g.empty()) line += "  [" + oneLine(g) + "]";
    if (flagOf(t, "running")) line += "  running";
    if (const std::string d = optTextOf(t, "detail"); !d.empty()) line += "  " + oneLine(d);
    text += line + "\n";
  }
  write(list.empty() ? "No tasks.\n" : text);
  return 0;
}

int run(const TaskRun& c, Context& ctx) {
  json body{{"name", c.name}};
  if (c.wait) body["waitSec"] = *c.wait;
  json answer = valueOrFail(bridge::post(ctx.bridge, route::kTaskRun, body, readLimit(c.wait)));
  const std::string outcome = optTextOf(answer, "outcome");
  const json& task = objectMember(answer, "task");
  const std::string label = oneLine(textOf(task, "source") + ": " + textOf(task, "name"));
  int status = 0;
  if (outcome == "ended") {
    status = exitCodeOf(answer).value_or(1);
  } else if (outcome == "timeout") {
    status = bridge::kTimedOutStatus;
  } else if (outcome != "started") {
    throw base::Failure("unexpected answer from the extension: " + compact(&answer));
  }
  if (c.json) {
    out::printJson(answer);
    return status;
  }
  if (outcome == "started") {
    out::printSuccess("Started task " + label + ".");
  } else if (outcome == "timeout") {
    out::printError("Task " + label + " still running after " + waited(c.wait) + "; it goes on.");
  } else {
    std::string text;
    if (const json* problems = member(answer, "problems"); problems && problems->is_array()) {
      for (const json& p : *problems) {
        if (!p.is_object()) malformed("a problem is not an object");
        const std::string source = optTextOf(p, "source");
        text += oneLine(textOf(p, "path")) + ":" + countText(p, "line") + ":" +
                countText(p, "column") + ": " + oneLine(textOf(p, "severity")) + ": " +
                oneLine(optTextOf(p, "message")) +
                (source.empty() ? "" : " [" + oneLine(source) + "]") + "\n";
      }
    }
    const auto code = exitCodeOf(answer);
    text += "Task " + label +
            (code ? " exited with " + std::to_string(*code) : " ended with no exit code") + ".\n";
    write(text);
  }
  return status;
}

}  // namespace tovi::commands
