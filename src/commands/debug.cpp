/*
 * Each run overload here carries out one debug command: it builds a JSON body, posts or gets it
 * over the bridge to the editor, checks the shape of the answer and prints it. With --json the
 * answer is printed whole; otherwise the helpers in the unnamed namespace turn frames, variables
 * and breakpoints into text cut by cutValue. Commands that may wait for a stop stretch the request
 * timeout in send, and once the answer holds a wait result, printWait picks the exit status. A
 * usage mistake found here is reported before anything is sent.
 */
#include "commands/debug.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <system_error>

#include "base/failure.h"
#include "base/output.h"
#include "base/utf8.h"
#include "bridge/protocol.h"
#include "bridge/transport.h"
#include "commands/common.h"
#include "commands/files.h"

namespace tovi::commands {

namespace route = bridge::route;
namespace fs = std::filesystem;

namespace {

// ---- reading the editor's answer, which is trusted for nothing

std::optional<std::int64_t> intOf(const json& item, std::string_view key) {
  // A missing key, a string such as "3" or a fraction all come back as nullopt, so callers treat a
  // wrong type just like an absent value and fall back to a default or leave the text out.
  const json* m = member(item, key);
  if (!m || !m->is_number_integer()) return std::nullopt;
  return m->get<std::int64_t>();
}

// Everything printed here comes from the debugger, the program or the launch configurations.
void write(const std::string& text) {
  out::writeStdout(out::terminalSafe(text, out::OwnStyles::Escape));
}

// Adds a plain "s" for any count but one, so 0 gives "0 breakpoints"; words with an irregular
// plural don't fit.
std::string plural(std::size_t n, const std::string& word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// ---- sending

int secondsFor(std::optional<std::uint64_t> wait) {
  // No wait and a wait of 0 both get the ordinary debug timeout. Any other wait gets the grace on
  // top, so that the editor's own "timeout" answer can arrive before the request gives up. The
  // comparison is made by subtracting from INT_MAX, because the value is 64 bits wide and must not
  // be narrowed to int before it is known to fit.
  const std::uint64_t sec = wait.value_or(0);
  if (sec == 0) return bridge::kDebugTimeoutSec;
  constexpr std::uint64_t kGrace = bridge::kWaitAnswerGraceSec;
  return sec > INT_MAX - kGrace ? INT_MAX : static_cast<int>(sec + kGrace);
}

json send(Context& ctx, std::string_view path, const json& body,
          std::optional<std::uint64_t> wait = std::nullopt, int extraSec = 0) {
  // extraSec is added after secondsFor has already clamped, so the sum needs its own check: with
  // seconds at INT_MAX, any positive extra would overflow a signed int. The check expects extraSec
  // not to be negative.
  const int seconds = secondsFor(wait);
  return valueOrFail(bridge::post(ctx.bridge, path, body,
                                  seconds > INT_MAX - extraSec ? INT_MAX : seconds + extraSec));
}

// The session an answer is about. An answer without one is the editor's
// "fired but timed out": what was asked may or may not have happened.
const json& sessionOf(const json& answer, std::string_view hint) {
  // A usable session wins over a note, so an answer with both counts as done. An answer with
  // neither ends in malformed, which must not return, since there is no object left to refer to.
  // Callers keep the answer alive while they use the reference.
  const json* session = member(answer, "session");
  if (session && session->is_object()) return *session;
  if (stringMember(answer, "note")) {
    throw base::Failure(
        "The editor did not finish in time: what was asked may or may not have happened.\nHint: "
        "tovi-vscode " +
        std::string(hint));
  }
  malformed("no session");
}

// Starts from an empty object because a default json value is null, and a command without a
// session would otherwise post null instead of {}. Leaving the key out lets the editor choose the
// active session.
json withSession(const std::optional<std::string>& session) {
  json body = json::object();
  if (session) body["session"] = *session;
  return body;
}

// ---- printing what the debugger said

std::string place(const json& frame) {
  // Gives for example "/a/b.js:12:5". Without a path the line and column are dropped too, as they
  // mean nothing alone. A missing line prints as 0, while a missing or zero column is left off.
  const std::string path = optTextOf(frame, "path");
  if (path.empty()) return "(no source)";
  std::string at = oneLine(path) + ":" + std::to_string(intOf(frame, "line").value_or(0));
  if (auto col = intOf(frame, "column"); col && *col > 0) at += ":" + std::to_string(*col);
  return at;
}

// Numbers the frames upwards from `first`, one line each. With the default of 0 the numbers match
// what --frame takes, where 0 is the top, so the order of the answer must be kept.
std::string frameLines(const json& frames, std::size_t first = 0) {
  std::string text;
  std::size_t n = first;
  for (const json& f : frames) {
    if (!f.is_object()) malformed("a frame is not an object");
    const std::string name = optTextOf(f, "name");
    text += "  #" + std::to_string(n++) + " " +
            cutValue(name.empty() ? "(anonymous)" : name, kDebugValueCut) + "  " + place(f) + "\n";
  }
  return text;
}

// Appends to `text` and calls itself for each variable's children, one depth further in. Depth 0
// is indented by two spaces and depth 1 by four. A list that isn't an array adds nothing, so
// callers may pass the member without checking its type.
void variableLines(const json& list, std::size_t depth, std::string& text) {
  if (!list.is_array()) return;
  // The nesting comes from the answer, so this bounds the recursion whatever was asked for. Depths
  // 0 to 16 print; an array at depth 17 ends the command.
  if (depth > 16) malformed("variables nest too deeply");
  const std::string indent(2 * (depth + 1), ' ');
  for (const json& v : list) {
    if (!v.is_object()) malformed("a variable is not an object");
    const std::string type = optTextOf(v, "type");
    text += indent + cutValue(optTextOf(v, "name"), kDebugValueCut) + " = " +
            cutValue(optTextOf(v, "value"), kDebugValueCut) +
            (type.empty() ? "" : "  (" + cutValue(type, kDebugValueCut) + ")") + "\n";
    // Children go before the "more" line, which counts siblings held back at this variable's inner
    // level and is therefore indented two spaces further than the variable itself.
    if (const json* children = member(v, "children")) variableLines(*children, depth + 1, text);
    if (auto more = intOf(v, "more"); more && *more > 0) {
      text += indent + "  … " + std::to_string(*more) + " more\n";
    }
  }
}

// Accepts null so that the result of member can be passed straight in; an unnamed or missing
// session gives an empty string.
std::string sessionName(const json* session) {
  if (!session || !session->is_object()) return "";
  return optTextOf(*session, "name");
}

// What a wait ended with, printed; its exit status.
int printWait(const json& wait, bool asJson, const json& whole) {
  // `wait` is the part that describes the outcome and `whole` is the full answer, printed for
  // --json so that its other members, such as the session of a start, aren't lost. Debug wait
  // passes the same object for both.
  const std::string outcome = optTextOf(wait, "outcome");
  // The status is settled before anything is printed, so text and JSON output exit alike and an
  // unknown outcome fails without output. "stopped" keeps 0.
  int status = 0;
  if (outcome == "ended") {
    status = kDebugEndedStatus;
  } else if (outcome == "timeout") {
    status = kDebugTimedOutStatus;
  } else if (outcome != "stopped") {
    malformed("unknown wait outcome");
  }
  if (asJson) {
    out::printJson(whole);
    return status;
  }
  if (outcome == "timeout") {
    const auto waited = intOf(wait, "waited");
    out::printError("The session did not stop within " +
                    (waited ? std::to_string(*waited) + " s" : std::string("the wait")) + ".");
    out::printHint("debug wait --timeout SEC waits longer; debug pause stops it now.");
    return status;
  }
  if (outcome == "ended") {
    const std::string name = sessionName(member(wait, "session"));
    auto code = intOf(wait, "exitCode");
    write("Session " + (name.empty() ? std::string("") : oneLine(name) + " ") + "ended" +
          (code ? " (exit code " + std::to_string(*code) + ")" : "") + ".\n");
    return status;
  }
  // The first frame serves twice: its place goes into the headline, as in "Stopped: step at
  // /a/b.js:12:5 (thread 1)", and it is listed again as #0. Its type is checked here because the
  // headline is built before frameLines checks each frame.
  const json* frames = member(wait, "frames");
  std::string where;
  if (frames && frames->is_array() && !frames->empty() && (*frames)[0].is_object()) {
    where = " at " + place((*frames)[0]);
  }
  std::string text = "Stopped: " + cutValue(optTextOf(wait, "reason"), kDebugValueCut) + where;
  if (auto thread = intOf(wait, "thread")) text += " (thread " + std::to_string(*thread) + ")";
  text += "\n";
  if (const std::string said = optTextOf(wait, "text"); !said.empty()) {
    text += "  " + cutValue(said, kDebugValueCut) + "\n";
  }
  if (frames && frames->is_array()) text += frameLines(*frames);
  // An empty array says that the frame has no locals and is reported so; a missing one says
  // nothing about them, so nothing is printed.
  if (const json* locals = member(wait, "locals"); locals && locals->is_array()) {
    text += locals->empty() ? "No local variables.\n" : "Locals:\n";
    variableLines(*locals, 0, text);
  }
  // Everything is collected first and written once, so a malformed frame or variable found on the
  // way leaves no half-printed stop.
  write(text);
  if (auto note = stringMember(wait, "note")) out::printHint(out::oneLineSafe(*note));
  return status;
}

// PATH:LINE[:COL] with PATH made absolute; a usage error when it is not so, or PATH is not there.
std::optional<LineSuffix> location(const std::string& typed, bool mustExist) {
  // The path is resolved against this process's directory, since the editor may run in another
  // one.
  auto split = splitLineSuffix(typed);
  if (!split) {
    out::printError("expected PATH:LINE (lines from 1), got " + typed);
    return std::nullopt;
  }
  split->path = resolveAgainstCwd(split->path);
  // With an error code the check doesn't throw: a path that can't be examined counts as missing,
  // and so does a directory.
  std::error_code ec;
  if (mustExist && !fs::is_regular_file(split->path, ec)) {
    out::printError("no such file: " + split->path);
    return std::nullopt;
  }
  return split;
}

// Reuses place by handing it a small object with only path and line, so a column in the answer
// isn't shown. "verified" has three forms: true, false, or no word at all when the answer doesn't
// say.
std::string breakpointLine(const json& b) {
  std::string line =
      place(json{{"path", optTextOf(b, "path")}, {"line", intOf(b, "line").value_or(0)}});
  const json* verified = member(b, "verified");
  if (verified && verified->is_boolean())
    line += verified->get<bool>() ? "  verified" : "  not verified";
  if (!flagOf(b, "enabled")) line += "  disabled";
  if (auto c = stringMember(b, "condition")) line += "  if " + cutValue(*c, kDebugValueCut);
  if (auto h = stringMember(b, "hitCondition")) line += "  hit " + cutValue(*h, kDebugValueCut);
  if (auto l = stringMember(b, "logMessage")) line += "  log " + cutValue(*l, kDebugValueCut);
  return line + "\n";
}

}  // namespace

// Repairs the UTF-8 first, because the counting below relies on well-formed sequences. Each line
// break becomes one space, so "\r\n" leaves two. Text of exactly `max` characters comes back
// uncut; longer text ends up one character over `max`, through the added "…".
std::string cutValue(const std::string& value, std::size_t max) {
  std::string text = base::toValidUtf8(value);
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and aren't counted, so the cut falls on a
    // first byte and never splits one. With max 3, "añbc" reaches a count of 4 at byte 4, the "c",
    // and gives "añb…".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (++chars > max) return text.substr(0, i) + "…";
  }
  return text;
}

int run(const DebugConfigs& c, Context& ctx) {
  json answer = getOrFail(ctx, route::kDebugConfigs);
  // Looked up before the --json branch, so an answer without the array fails in both forms of
  // output. The reference points into `answer`, which must outlive it.
  const json& configs = arrayMember(answer, "configs");
  if (c.json) {
    out::printJson(answer);
    return 0;
  }
  std::string text;
  for (const json& cfg : configs) {
    if (!cfg.is_object()) malformed("a configuration is not an object");
    text += cutValue(optTextOf(cfg, "name"), kDebugValueCut) + "  (" +
            cutValue(optTextOf(cfg, "type"), kDebugValueCut) + ", " +
            cutValue(optTextOf(cfg, "request"), kDebugValueCut) + ")\n";
  }
  write(configs.empty() ? "No launch configurations.\n" : text);
  return 0;
}

int run(const DebugBreakAdd& c, Context& ctx) {
  auto at = location(c.location, true);
  if (!at) return out::kUsageStatus;
  // Condition, hit and log are sent only when given. Hit stays text, since forms such as ">=3" are
  // the debugger's own syntax and aren't parsed here.
  json body{{"path", at->path}, {"line", at->line}};
  if (at->column) body["column"] = *at->column;
  if (c.condition) body["condition"] = *c.condition;
  if (c.hit) body["hit"] = *c.hit;
  if (c.log) body["log"] = *c.log;
  json answer = send(ctx, route::kDebugBreakAdd, body);
  std::string what = at->path + ":" + std::to_string(at->line);
  if (c.condition) what += " if " + *c.condition;
  if (c.hit) what += " at hit " + *c.hit;
  if (c.log) what += " logging " + *c.log;
  out::printSuccess((flagOf(answer, "replaced") ? "Breakpoint replaced at " : "Breakpoint at ") +
                    cutValue(what, kDebugEvalCut) + ".");
  return 0;
}

int run(const DebugBreakList& c, Context& ctx) {
  json answer = getOrFail(ctx, route::kDebugBreakList);
  const json& list = arrayMember(answer, "breakpoints");
  if (c.json) {
    out::printJson(answer);
    return 0;
  }
  std::string text;
  for (const json& b : list) {
    if (!b.is_object()) malformed("a breakpoint is not an object");
    text += breakpointLine(b);
  }
  write(list.empty() ? "No breakpoints.\n" : text);
  return 0;
}

int run(const DebugBreakRemove& c, Context& ctx) {
  json body = json::object();
  // --all is tested first and would win over a location; the command tree refuses the two together
  // before this runs.
  if (c.all) {
    body["all"] = true;
  } else if (!c.location) {
    out::printError("give PATH:LINE or --all");
    return out::kUsageStatus;
  } else {
    // The file needn't exist, so a breakpoint left in a deleted or renamed file can still be
    // removed. Only path and line are sent; a typed column is ignored.
    auto at = location(c.location.value_or(""), false);
    if (!at) return out::kUsageStatus;
    body["path"] = at->path;
    body["line"] = at->line;
  }
  json answer = send(ctx, route::kDebugBreakRemove, body);
  // The count is what the editor reports as removed, not what was asked for, so "Removed 0
  // breakpoints." is a normal result.
  out::printSuccess("Removed " + plural(arrayMember(answer, "removed").size(), "breakpoint") + ".");
  return 0;
}

int run(const DebugStart& c, Context& ctx) {
  json body = json::object();
  // A program takes precedence over a name. Arguments, working directory and stopOnEntry are sent
  // only in this branch.
  if (c.program) {
    const std::string program = resolveAgainstCwd(*c.program);
    std::error_code ec;
    if (!fs::is_regular_file(program, ec)) {
      out::printError("no such file: " + program);
      return out::kUsageStatus;
    }
    body["program"] = program;
    body["args"] = c.args;
    std::error_code cwdError;
    const auto cwd = fs::current_path(cwdError);
    // If the current directory can't be read, for instance because it was deleted, the key is left
    // out and the start still goes ahead.
    if (!cwdError) body["cwd"] = cwd.string();
    if (c.stopOnEntry) body["stopOnEntry"] = true;
  } else if (c.name) {
    body["name"] = *c.name;
  } else {
    out::printError("give a configuration NAME or --program FILE");
    return out::kUsageStatus;
  }
  if (c.waitStopped) body["waitStopped"] = *c.waitStopped;
  // A start with a wait is allowed the wait, its grace and the start allowance together, because
  // the editor has to launch the program before it can wait for the stop.
  json answer = send(ctx, route::kDebugStart, body, c.waitStopped, bridge::kDebugStartAllowanceSec);
  const json& session = sessionOf(answer, "debug status shows whether the session started");
  const json* wait = member(answer, "wait");
  if (c.json) {
    if (wait && wait->is_object()) return printWait(*wait, true, answer);
    out::printJson(answer);
    return 0;
  }
  // Printed ahead of the wait result, so the session id is known even when the wait then times out
  // and the user has to go on with debug wait.
  out::printSuccess("Started debug session " +
                    out::cyan(out::oneLineSafe(optTextOf(session, "name"))) + " (id " +
                    out::oneLineSafe(optTextOf(session, "id")) + ").");
  if (wait && wait->is_object()) return printWait(*wait, false, answer);
  return 0;
}

int run(const DebugWait& c, Context& ctx) {
  json body = withSession(c.session);
  if (c.timeout) body["timeout"] = *c.timeout;
  // The body names a timeout only when one was typed, but the request always allows for the
  // default wait, or it would give up while the editor is still waiting.
  json answer =
      send(ctx, route::kDebugWait, body, c.timeout.value_or(bridge::kDebugDefaultWaitSec));
  return printWait(answer, c.json, answer);
}

int run(const DebugStack& c, Context& ctx) {
  json body = withSession(c.session);
  if (c.thread) body["thread"] = *c.thread;
  json answer = send(ctx, route::kDebugStack, body);
  const json& frames = arrayMember(answer, "frames");
  if (c.json) {
    out::printJson(answer);
    return 0;
  }
  std::string text;
  if (auto thread = intOf(answer, "thread")) text = "Thread " + std::to_string(*thread) + ":\n";
  write(text + frameLines(frames));
  return 0;
}

int run(const DebugVars& c, Context& ctx) {
  json body = withSession(c.session);
  body["frame"] = c.frame;
  if (c.depth) body["depth"] = *c.depth;
  json answer = send(ctx, route::kDebugVars, body);
  const json& scopes = arrayMember(answer, "scopes");
  if (c.json) {
    out::printJson(answer);
    return 0;
  }
  std::string text;
  if (const json* frame = member(answer, "frame"); frame && frame->is_object()) {
    const std::string name = optTextOf(*frame, "name");
    text += "Frame " + std::to_string(c.frame) + ": " +
            cutValue(name.empty() ? "(anonymous)" : name, kDebugValueCut) + "  " + place(*frame) +
            "\n";
  }
  for (const json& scope : scopes) {
    if (!scope.is_object()) malformed("a scope is not an object");
    text += cutValue(optTextOf(scope, "name"), kDebugValueCut) + ":\n";
    const json* vars = member(scope, "variables");
    // A missing, mistyped or empty list shows as "(none)"; variableLines then adds nothing for any
    // of the three.
    if (!vars || !vars->is_array() || vars->empty()) text += "  (none)\n";
    if (vars) variableLines(*vars, 0, text);
    if (auto more = intOf(scope, "more"); more && *more > 0) {
      text += "  … " + std::to_string(*more) + " more\n";
    }
  }
  write(text);
  return 0;
}

int run(const DebugEval& c, Context& ctx) {
  json body = withSession(c.session);
  body["expression"] = c.expression;
  body["frame"] = c.frame;
  json answer = send(ctx, route::kDebugEval, body);
  if (c.json) {
    out::printJson(answer);
    return 0;
  }
  std::string text = cutValue(optTextOf(answer, "result"), kDebugEvalCut) + "\n";
  if (const json* members = member(answer, "members")) variableLines(*members, 0, text);
  write(text);
  return 0;
}

int run(const DebugControl& c, Context& ctx) {
  // The action is the last part of the route, so "step-in" posts to /debug/step-in. It must be one
  // of the names that the command tree sets.
  const std::string path = "/debug/" + c.action;
  json body = withSession(c.session);
  if (c.wait) body["wait"] = *c.wait;
  json answer = send(ctx, path, body, c.wait);
  const json* wait = member(answer, "wait");
  // A wait result is enough by itself, so the session is required only when there is none. Without
  // this order, a stop reported without its session would fail.
  if (wait && wait->is_object()) return printWait(*wait, c.json, answer);
  const json& session = sessionOf(answer, "debug status shows the sessions' state");
  if (c.json) {
    out::printJson(answer);
    return 0;
  }
  const std::string name = out::oneLineSafe(optTextOf(session, "name"));
  if (c.action == "stop") {
    out::printSuccess("Stopped debug session " + out::cyan(name) + ".");
  } else if (c.action == "pause") {
    out::printSuccess(flagOf(answer, "already")
                          ? "Debug session " + out::cyan(name) + " is already stopped."
                          : "Pausing debug session " + out::cyan(name) +
                                "; debug wait shows where it stopped.");
  } else {
    // The last case stands for step-out but catches every other action as well, so a new action
    // needs its own case here.
    const std::string done = c.action == "continue"  ? "Continued"
                             : c.action == "next"    ? "Stepped over"
                             : c.action == "step-in" ? "Stepped in"
                                                     : "Stepped out";
    out::printSuccess(done + "; debug wait shows the next stop.");
  }
  return 0;
}

int run(const DebugStatus& c, Context& ctx) {
  json answer = getOrFail(ctx, route::kDebugStatus);
  const json& sessions = arrayMember(answer, "sessions");
  if (c.json) {
    out::printJson(answer);
    return 0;
  }
  std::string text;
  for (const json& s : sessions) {
    if (!s.is_object()) malformed("a session is not an object");
    const json* parent = member(s, "parent");
    // "*" marks the active session, and one with a parent is set in by two more spaces to show
    // that it belongs to another. A line reads like "* Launch  id  stopped (breakpoint)"; the
    // reason is added only for stopped sessions and the exit code only for ended ones.
    std::string line = (flagOf(s, "active") ? "* " : "  ") +
                       std::string(parent && parent->is_string() ? "  " : "") +
                       cutValue(optTextOf(s, "name"), kDebugValueCut) + "  " +
                       oneLine(optTextOf(s, "id")) + "  ";
    const std::string state = oneLine(optTextOf(s, "state"));
    line += state;
    if (state == "stopped") {
      if (auto reason = stringMember(s, "reason"))
        line += " (" + cutValue(*reason, kDebugValueCut) + ")";
    } else if (state == "ended") {
      if (auto code = intOf(s, "exitCode")) line += " (exit code " + std::to_string(*code) + ")";
    }
    text += line + "\n";
  }
  write(sessions.empty() ? "No debug sessions.\n" : text);
  return 0;
}

}  // namespace tovi::commands
