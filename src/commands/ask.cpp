/*
 * Puts questions and file proposals to the person at the editor and turns the answer into output
 * and an exit status. Each question command builds a JSON body, sends it through ask(), and hands
 * the reply to settle() with a callback that handles the outcomes particular to that command.
 * Timeouts, dismissals and unknown outcomes are then dealt with in one place. Switching editor
 * events is a plain request that skips this path, as nobody has to answer it.
 */
#include "commands/ask.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>

#include "base/failure.h"
#include "base/output.h"
#include "base/system_error.h"
#include "base/text.h"
#include "base/utf8.h"
#include "bridge/exec_events.h"
#include "commands/common.h"
#include "commands/files.h"

namespace tovi::commands {

namespace route = bridge::route;

namespace {

// The question stays up for `timeout`; the answer may take a little longer.
int readLimit(std::uint64_t timeout) {
  return static_cast<int>(timeout) + bridge::kAskAnswerGraceSec;
}

json ask(Context& ctx, std::string_view path, json body, std::uint64_t timeout) {
  // The extension gets the bare timeout while the request waits longer, so an answer given in the
  // last second still arrives.
  body["timeoutSec"] = timeout;
  return postOrFail(ctx, path, body, readLimit(timeout));
}

std::string outcomeOf(const json& answer) {
  return stringMember(answer, "outcome").value_or("");
}

// The statuses every question shares; nothing for the ones it answers itself.
std::optional<int> unanswered(const std::string& outcome, std::uint64_t timeout) {
  if (outcome == "timeout") {
    out::printFailure("No answer within " + std::to_string(timeout) +
                      " s; the question was withdrawn from the editor.");
    return bridge::kTimedOutStatus;
  }
  if (outcome == "dismissed") {
    out::writeStderr("Dismissed without an answer.\n");
    // Shares status 1 with a "no" or a rejection; a timeout has its own status, so scripts can
    // tell it apart.
    return 1;
  }
  return std::nullopt;
}

// What the person typed or chose, written for a terminal: their text may
// hold anything, escape sequences included. --json gives it exactly.
void printAnswer(std::string_view text) {
  out::writeStdout(out::terminalSafe(text, out::OwnStyles::Escape));
}

[[noreturn]] void unexpected(const json& answer) {
  throw base::Failure("unexpected answer from the extension: " + compact(&answer));
}

// Prints the answer as JSON when asked; the command's own outcomes come
// first, then the ones every question shares.
int settle(const json& answer, bool asJson, std::uint64_t timeout,
           const std::function<std::optional<int>(const std::string&)>& own) {
  // Printed before the outcome is looked at, so a timeout, a dismissal or an unknown outcome still
  // leaves the full answer on standard output.
  if (asJson) out::printJson(answer);
  const std::string outcome = outcomeOf(answer);
  // The callback returns nullopt for an outcome it does not know, which passes it on to the shared
  // ones; whatever neither claims ends in a thrown Failure.
  if (auto status = own(outcome)) return *status;
  if (auto status = unanswered(outcome, timeout)) return *status;
  unexpected(answer);
}

// The bytes of FILE, or of standard input for "-", refused past the limit.
std::string readProposal(const std::string& from) {
  std::string bytes;
  char buf[65536];
  // Tested between reads, so endless input stops at most one buffer past the limit. A proposal of
  // exactly the limit is accepted.
  auto tooLarge = [&] {
    return bytes.size() > kProposalBytesLimit;
  };
  if (from == "-") {
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      // A signal can interrupt the read before any data arrives; that is no error, so it is tried
      // again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw base::Failure("cannot read the proposal from standard input: " +
                                     base::systemErrorText(errno));
      if (n == 0 || tooLarge()) break;
      bytes.append(buf, static_cast<std::size_t>(n));
    }
  } else {
    std::ifstream in(from, std::ios::binary);
    if (!in) throw base::Failure("cannot read the proposal " + from + ": " +
                                 base::systemErrorText(errno));
    // The last, short read sets the stream's fail state but still delivers bytes, so gcount()
    // decides and not the stream itself. The next read then yields 0 and ends the loop.
    while (!tooLarge() && in.read(buf, sizeof buf).gcount() > 0) {
      bytes.append(buf, static_cast<std::size_t>(in.gcount()));
    }
    // Only bad() means a real read error here; fail() is also set by an ordinary end of file.
    if (in.bad()) throw base::Failure("cannot read the proposal " + from);
  }
  if (tooLarge()) {
    throw base::Failure("the proposal is larger than " +
                        std::to_string(kProposalBytesLimit / (1024 * 1024)) +
                        " MiB; review takes text files only");
  }
  // NUL is looked for separately because it is a valid UTF-8 character and would pass the second
  // test.
  if (bytes.find('\0') != std::string::npos || !base::isValidUtf8(bytes)) {
    throw base::Failure("the proposal is not UTF-8 text (binary data cannot be reviewed)");
  }
  return bytes;
}

}  // namespace

int run(const AskConfirm& c, Context& ctx) {
  json answer =
      ask(ctx, route::kAskConfirm,
          json{{"text", c.text}, {"yes", c.yes}, {"no", c.no}, {"modal", c.modal}}, c.timeout);
  return settle(answer, c.json, c.timeout, [&](const std::string& outcome) -> std::optional<int> {
    if (outcome != "yes" && outcome != "no") return std::nullopt;
    const bool yes = outcome == "yes";
    // Prints the label the extension reports, or the command's own wording for that side when the
    // answer has none.
    if (!c.json) printAnswer(stringMember(answer, "label").value_or(yes ? c.yes : c.no) + "\n");
    return yes ? 0 : 1;
  });
}

int run(const AskPick& c, Context& ctx) {
  json body{{"items", c.items}, {"many", c.many}};
  if (c.title) body["title"] = *c.title;
  json answer = ask(ctx, route::kAskPick, body, c.timeout);
  return settle(answer, c.json, c.timeout, [&](const std::string& outcome) -> std::optional<int> {
    if (outcome != "chosen") return std::nullopt;
    const json* items = member(answer, "items");
    // These checks run with --json too, so a malformed answer fails the command in both modes.
    if (!items || !items->is_array()) unexpected(answer);
    std::string text;
    for (const json& i : *items) {
      if (!i.is_string()) unexpected(answer);
      text += i.get<std::string>() + "\n";
    }
    // Written only once every item has proved to be a string, so a bad answer leaves no partial
    // list for a script to read.
    if (!c.json) printAnswer(text);
    return 0;
  });
}

int run(const AskInput& c, Context& ctx) {
  json body{{"prompt", c.prompt}, {"password", c.password}};
  if (c.value) body["value"] = *c.value;
  json answer = ask(ctx, route::kAskInput, body, c.timeout);
  return settle(answer, c.json, c.timeout, [&](const std::string& outcome) -> std::optional<int> {
    if (outcome != "entered") return std::nullopt;
    auto text = stringMember(answer, "text");
    if (!text) unexpected(answer);
    if (!c.json) printAnswer(*text + "\n");
    return 0;
  });
}

int run(const Review& c, Context& ctx) {
  const std::string path = resolveAgainstCwd(c.path);
  // The proposal is read and checked before the request goes out; an unreadable or binary one
  // fails without a question appearing in the editor.
  json body{{"path", path}, {"proposed", readProposal(c.proposed)}};
  json answer = ask(ctx, route::kReview, body, c.timeout);
  return settle(answer, c.json, c.timeout, [&](const std::string& outcome) -> std::optional<int> {
    if (outcome == "accepted" || outcome == "rejected") {
      if (!c.json) out::writeStdout(outcome + "\n");
      return outcome == "accepted" ? 0 : 1;
    }
    // A conflict also ends with 1, like a rejection; the failure text, or the outcome in the JSON,
    // tells them apart.
    if (outcome != "conflict") return std::nullopt;
    const std::string why = stringMember(answer, "reason").value_or("the file changed");
    out::printFailure(path + ": " + why + "; the proposal was not applied.");
    out::printHint("Review it again against the file as it is now.");
    return 1;
  });
}

int run(const Events& c, Context& ctx) {
  json body{{"action", c.action}, {"kinds", c.kinds}};
  if (c.allFiles) body["allFiles"] = true;
  json answer = postOrFail(ctx, route::kEvents, body);
  if (c.json) {
    out::printJson(answer);
    return 0;
  }
  std::vector<std::string> on;
  if (const json* e = member(answer, "enabled"); e && e->is_array()) {
    for (const json& k : *e) {
      // Entries that are not strings are skipped, since get<std::string>() would throw on them.
      if (k.is_string()) on.push_back(k.get<std::string>());
    }
  }
  const std::string topic = stringMember(answer, "topic").value_or("editor");
  if (on.empty()) {
    out::printSuccess("Editor events are off.");
  } else {
    const bool saves = std::find(on.begin(), on.end(), "save") != on.end();
    // contains() is asked first because operator[] on a non-const object would insert a missing
    // key.
    const json* all = answer.is_object() && answer.contains("allFiles") ? &answer["allFiles"] : nullptr;
    const bool allFiles = all && all->is_boolean() && all->get<bool>();
    // The scope of saves is named only when "save" is among the enabled kinds; for other kinds
    // allFiles changes nothing in the message.
    out::printSuccess("Editor events on: " + base::join(on, ", ") + " (queue topic " +
                      out::yellow(topic) + ")" +
                      (saves ? allFiles ? "; saves of every file" : "; saves inside the workspace folders"
                             : "") +
                      ".");
  }
  return 0;
}

}  // namespace tovi::commands
