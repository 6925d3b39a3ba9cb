/*
 * Declares the command-line shape of the ask group and of the review and events leaves, and turns
 * parsed values into the option structs of ask.h. Each leaf pairs its argument list with a factory
 * lambda that reads the collected Values by id. The four leaves that wait for a person's answer
 * pass their arguments through questionOptions and read the timeout back through askTimeout, so
 * both helpers must use the same ids. Rules that span two arguments, or a numeric range, are
 * checked while the factory runs and surface as ConversionError.
 */
#include "commands/ask_tree.h"

#include <string>
#include <vector>

#include "bridge/protocol.h"

namespace tovi::commands {

using namespace cli;

namespace {

// How long a question waits, checked here so a bad value is a usage error.
std::uint64_t askTimeout(const Values& v) {
  // The option is declared with a default, so there is a number to read even when --timeout was
  // not typed.
  const std::uint64_t t = v.unsignedValue("timeout");
  // Zero is refused and the maximum itself is accepted. Throwing here stops the factory before it
  // returns a command.
  if (t == 0 || t > bridge::kAskMaxTimeoutSec) {
    throw ConversionError("--timeout must be 1 to " + std::to_string(bridge::kAskMaxTimeoutSec) +
                          " seconds");
  }
  return t;
}

// What every question takes besides its own arguments.
std::vector<Argument> questionOptions(std::vector<Argument> args) {
  // The default is handed over as text because Values stores text and converts it on reading. It
  // decides the timeout for these leaves, not the 300 in the structs, since their factories always
  // pass a timeout.
  args.push_back(option("timeout", "SEC", ArgKind::Unsigned,
                        "Withdraw the question after this many seconds (exit status 124)",
                        std::to_string(bridge::kAskDefaultTimeoutSec)));
  args.push_back(flag("json", "Print the answer as JSON: {ok, outcome, ...}"));
  return args;
}

}  // namespace

std::vector<CommandNode> askTree() {
  using K = ArgKind;
  return {
      group(
          "ask", "Ask the person at the editor and wait for the answer",
          {
              leaf(Effect::Acts, "confirm",
                   "Two buttons; prints the label chosen (exit 0 yes, 1 no or dismissed)",
                   questionOptions({
                       positional("text", "TEXT", true, "The question"),
                       option("yes", "LABEL", K::Text, "The yes button's label", "Yes"),
                       option("no", "LABEL", K::Text, "The no button's label", "No"),
                       flag("modal", "A modal dialog instead of a prompt at the top"),
                   }),
                   [](const Values& v) {
                     // Aggregate initialization goes by position, so this order must match the
                     // members of AskConfirm. Swapping the two labels or the two flags would still
                     // compile.
                     return AskConfirm{v.text("text"), v.text("yes"),  v.text("no"),
                                       v.flag("modal"), askTimeout(v), v.flag("json")};
                   }),
              leaf(Effect::Acts, "pick", "A quick pick; prints the chosen item(s), one a line (exit 1 dismissed)",
                   questionOptions({
                       many(positional("items", "ITEM", true, "The items to choose from")),
                       flag("many", "Allow choosing several"),
                       option("title", "T", K::Text, "Title above the list"),
                   }),
                   [](const Values& v) {
                     // An untyped --title stays an empty optional, so the handler can tell it from
                     // a title given as empty text.
                     return AskPick{v.list("items"), v.flag("many"), v.optText("title"),
                                    askTimeout(v), v.flag("json")};
                   }),
              leaf(Effect::Acts, "input", "An input box; prints the text entered (exit 1 dismissed)",
                   questionOptions({
                       positional("prompt", "PROMPT", true, "What to ask for"),
                       option("value", "V", K::Text, "Text the box starts with"),
                       flag("password", "Hide the typing; the editor never logs or keeps it"),
                   }),
                   [](const Values& v) {
                     return AskInput{v.text("prompt"), v.optText("value"), v.flag("password"),
                                     askTimeout(v), v.flag("json")};
                   }),
          }),
      leaf(Effect::Changes, "review",
           "Show a diff of a file against a proposal with Accept and Reject; prints accepted "
           "(exit 0) or rejected (exit 1)",
           questionOptions({
               positional("path", "PATH", true, "The file to change"),
               required(option("proposed", "FILE", K::Text,
                               "The proposed text: a file, or - for standard input")),
           }),
           [](const Values& v) {
             return Review{v.text("path"), v.text("proposed"), askTimeout(v), v.flag("json")};
           }),
      leaf(Effect::Changes, "events", "Push editor events into the queue (topic editor): on, off or status",
           {
               choosing(positional("action", "ACTION", false, "on, off or status (default)"),
                        {"on", "off", "status"}),
               many(choosing(positional("kinds", "KIND", false,
                                        "Which events (default all): save, active, problems, "
                                        "terminal-exit, task-end, debug, terminal-command"),
                             {"save", "active", "problems", "terminal-exit", "task-end",
                              "debug", "terminal-command"})),
               flag("all_files",
                    "With on: report saves of every file, not only those inside the workspace "
                    "folders of the window (the default), such as the settings.json of the editor"),
               flag("json", "Print the answer as JSON: {ok, topic, enabled, allFiles, kinds}"),
           },
           [](const Values& v) {
             // The json flag comes before all_files here because Events declares its members in
             // that order, although the leaf declares the flags the other way round. Both are
             // bool, so a mix-up would go unnoticed by the compiler.
             Events e{v.optText("action").value_or("status"), v.list("kinds"), v.flag("json"),
                      v.flag("all_files")};
             // A missing action has already become "status", so the check sees one spelling for
             // both forms.
             if (e.action == "status" && !e.kinds.empty()) {
               throw ConversionError("events status takes no kinds");
             }
             // With no action typed, --all-files is refused too, because the action then reads as
             // "status".
             if (e.allFiles && e.action != "on") throw ConversionError("--all-files goes with on");
             return e;
           }),
  };
}

}  // namespace tovi::commands
