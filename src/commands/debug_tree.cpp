/*
 * Describes the debug command group as data: each leaf joins a command's arguments and help text
 * with a lambda that turns the parsed values into a command struct from debug.h. Nothing is sent
 * or run here; the structs are later handled by the run overloads. Limits and combinations of
 * arguments are checked in the lambdas, which throw ConversionError, so a bad command line stops
 * before any request. Small helpers build the arguments, footers and step commands that several
 * leaves share.
 */
#include "commands/debug_tree.h"

#include <string>
#include <vector>

#include "bridge/protocol.h"

namespace tovi::commands {

using namespace cli;

namespace {

// These strings are built when the program initialises its statics, in the order written here.
// debugTree reads them, so it must not be called from another file's static initialiser, which
// could run first.
const std::string kSessionHelp =
    "The debug session to act on (an id from debug status; default: the active one)";
// The cut length follows kDebugValueCut, but the default of 1, the limit of 5 and the 50 a level
// are typed by hand. The limit has to change together with the --depth check in the vars leaf.
const std::string kValuesFooter =
    "Text output shows each value on one line cut to " + std::to_string(kDebugValueCut) +
    " characters, members to --depth levels (default 1, at most 5) and 50 a level; --json "
    "keeps the debugger's own value and type strings.";
// The numbers 3 and 124 are written out and must stay equal to kDebugEndedStatus and
// kDebugTimedOutStatus, which printWait returns.
const std::string kWaitFooter =
    "Exit status: 0 stopped, 3 the session ended (its exit code printed when known), 124 the "
    "wait ran out.";

// The id "session" is the key that the lambdas read back with optText. The two are tied only by
// the string, so a change to one of them still compiles.
Argument session() {
  return option("session", "ID", ArgKind::Text, kSessionHelp);
}
Argument jsonFlag() {
  return flag("json", "Output as JSON");
}

// Shared by each option that sets a wait. An absent option passes through as nullopt, which means
// that none was asked for. Zero is refused rather than passed on, because the sending side treats
// 0 as no wait and would use the ordinary timeout. The id goes into the message: 0 for "timeout"
// gives "--timeout takes 1 to … seconds".
std::optional<std::uint64_t> waitSeconds(const Values& v, const std::string& id) {
  auto sec = v.optUnsigned(id);
  if (sec && (*sec == 0 || *sec > bridge::kDebugMaxWaitSec)) {
    throw ConversionError("--" + id + " takes 1 to " + std::to_string(bridge::kDebugMaxWaitSec) +
                          " seconds");
  }
  return sec;
}

// Takes the node by value and returns it, so a footer can be wrapped around a leaf inside the
// nested initialiser lists below.
CommandNode withFooter(CommandNode node, const std::string& footer) {
  node.footer = footer;
  return node;
}

// continue, next, step-in, step-out: the steps that can wait for the next stop.
CommandNode step(const std::string& name, const std::string& about) {
  return withFooter(
      leaf(
          Effect::Acts, name, about,
          {session(),
           option("wait", "SEC", ArgKind::Unsigned,
                  "Wait up to SEC seconds for the next stop, then print it as debug wait does"),
           jsonFlag()},
          [name](const Values& v) {
            // The command's name becomes the action, and run puts that into the request path, so
            // renaming a step here also changes the route it posts to. The name is captured by
            // value because the lambda is called long after this function has returned.
            return DebugControl{name, v.optText("session"), waitSeconds(v, "wait"), v.flag("json")};
          }),
      kWaitFooter + " " + kValuesFooter);
}

// For pause and stop, which have no --wait: the empty optional keeps the wait key out of the
// request, and run prints a plain confirmation instead of a stop. The effect is a parameter
// because the two differ in it.
CommandNode control(Effect effect, const std::string& name, const std::string& about) {
  return leaf(effect, name, about, {session(), jsonFlag()}, [name](const Values& v) {
    return DebugControl{name, v.optText("session"), std::nullopt, v.flag("json")};
  });
}

}  // namespace

std::vector<CommandNode> debugTree() {
  using K = ArgKind;
  // Built from the same constant that run uses to size the request when no timeout is typed, so
  // the help and the behaviour can't drift apart.
  const std::string waitHelp =
      "Wait up to SEC seconds (default " + std::to_string(bridge::kDebugDefaultWaitSec) + ")";
  return {
      group(
          "debug",
          "Debug in the editor: breakpoints, start, wait for the stop, stack, variables, steps",
          {
              leaf(Effect::Reads, "configs", "List the workspace's launch configurations",
                   {jsonFlag()}, [](const Values& v) { return DebugConfigs{v.flag("json")}; }),
              group("break", "The editor's breakpoints (shown in the gutter)",
                    {
                        leaf(Effect::Acts, "add",
                             "Set a breakpoint at a line (replacing one already there)",
                             {positional("location", "PATH:LINE", true,
                                         "File and line (1-based); PATH:LINE:COL for a column"),
                              option("condition", "EXPR", K::Text,
                                     "Stop only when this expression is true"),
                              option("hit", "N", K::Text,
                                     "Stop only at this hit count (the debugger's syntax, "
                                     "e.g. 3 or >=3)"),
                              option("log", "MESSAGE", K::Text,
                                     "Log this message instead of stopping ({expr} is "
                                     "evaluated)")},
                             [](const Values& v) {
                               // The fields are filled by position, and condition, hit and log
                               // have the same type, so swapping two of them would compile and
                               // send the wrong one. The order must match the struct.
                               return DebugBreakAdd{v.text("location"), v.optText("condition"),
                                                    v.optText("hit"), v.optText("log")};
                             }),
                        leaf(Effect::Reads, "list",
                             "List the breakpoints and whether a running session verified them",
                             {jsonFlag()},
                             [](const Values& v) { return DebugBreakList{v.flag("json")}; }),
                        leaf(Effect::Acts, "remove", "Remove the breakpoint at a line, or all",
                             {positional("location", "PATH:LINE", false, "File and line (1-based)"),
                              flag("all", "Remove every breakpoint")},
                             [](const Values& v) {
                               // Only the case of both is refused here. Giving neither passes
                               // through and is reported by run as a usage error.
                               auto location = v.optText("location");
                               if (location && v.flag("all")) {
                                 throw ConversionError("give PATH:LINE or --all, not both");
                               }
                               return DebugBreakRemove{location, v.flag("all")};
                             }),
                    }),
              withFooter(
                  leaf(Effect::Runs, "start",
                       "Start a launch configuration by name, or a program under its language's "
                       "debugger (Node.js, TypeScript); prints the session id",
                       {positional("name", "NAME", false,
                                   "The launch configuration (debug configs lists them)"),
                        many(positional("args", "ARGS", false,
                                        "With --program: the program's arguments, after --")),
                        option("program", "FILE", K::Text,
                               "The program to debug (.js, .mjs, .cjs, .ts, …)"),
                        flag("stop_on_entry", "Stop at the program's first line"),
                        option("wait_stopped", "SEC", K::Unsigned,
                               "Also wait up to SEC seconds for the first stop, and print it as "
                               "debug wait does"),
                        jsonFlag()},
                       [](const Values& v) {
                         // The parser fills NAME before ARGS, whatever the words were meant for.
                         // In "debug start --program app.js -- a b" it yields name "a" and args
                         // ["b"]; the branch below puts "a" back in front, giving ["a", "b"].
                         auto name = v.optText("name");
                         auto args = v.list("args");
                         auto program = v.optText("program");
                         if (program) {
                           // Without a NAME slot in the way, every word is the program's.
                           if (name) args.insert(args.begin(), *name);
                           // Clears the name once it has moved into the arguments, so the struct
                           // holds a program or a name but not both.
                           name.reset();
                         } else if (!args.empty()) {
                           // Without a program, the first word is the configuration and a second
                           // one has no use: "debug start Launch x" stops here instead of silently
                           // dropping "x".
                           throw ConversionError("ARGS go with --program");
                         }
                         // Run sends stopOnEntry only along with a program, so with a
                         // configuration the flag would have no effect; it is refused instead.
                         if (v.flag("stop_on_entry") && !program) {
                           throw ConversionError("--stop-on-entry goes with --program");
                         }
                         // Name and program are both optional strings filled by position, so their
                         // order matters. When both are empty the struct is still built, and run
                         // asks for one of them.
                         return DebugStart{name,
                                           program,
                                           args,
                                           v.flag("stop_on_entry"),
                                           waitSeconds(v, "wait_stopped"),
                                           v.flag("json")};
                       }),
                  kWaitFooter + " " + kValuesFooter),
              withFooter(
                  leaf(Effect::Reads, "wait",
                       "Wait until the session stops (breakpoint, step, exception, pause) "
                       "or ends; print why, where, the top frames and the local variables",
                       {session(), option("timeout", "SEC", K::Unsigned, waitHelp), jsonFlag()},
                       [](const Values& v) {
                         // An absent timeout stays empty rather than being replaced by the default
                         // here, so run can leave it out of the request.
                         return DebugWait{v.optText("session"), waitSeconds(v, "timeout"),
                                          v.flag("json")};
                       }),
                  kWaitFooter + " " + kValuesFooter),
              leaf(Effect::Reads, "stack", "Show the stopped thread's stack frames",
                   {session(), option("thread", "ID", K::Unsigned, "Another thread's stack"),
                    jsonFlag()},
                   [](const Values& v) {
                     // The thread id is passed on without a range check; which ids exist is known
                     // only to the debugger. Without one, the editor picks the thread and run
                     // prints the number if the answer names it.
                     return DebugStack{v.optText("session"), v.optUnsigned("thread"),
                                       v.flag("json")};
                   }),
              withFooter(leaf(Effect::Reads, "vars", "Show a stopped frame's variables by scope",
                              {session(),
                               option("frame", "N", K::Unsigned,
                                      "The frame: 0 is the top (debug stack numbers them)", "0"),
                               option("depth", "D", K::Unsigned,
                                      "Levels of members to open (default 1, at most 5)"),
                               jsonFlag()},
                              [](const Values& v) {
                                // Only the upper limit is checked: 5 passes, 6 is refused and 0
                                // goes through. An absent depth stays empty, so the key isn't sent
                                // and the editor applies its own default.
                                auto depth = v.optUnsigned("depth");
                                if (depth && *depth > 5) {
                                  throw ConversionError("--depth is at most 5");
                                }
                                // frame can be read as a plain value because its option declares
                                // the default "0"; depth has no declared default and has to stay
                                // optional.
                                return DebugVars{v.optText("session"), v.unsignedValue("frame"),
                                                 depth, v.flag("json")};
                              }),
                         kValuesFooter),
              withFooter(leaf(Effect::Runs, "eval",
                              "Evaluate an expression in a stopped frame (it runs in the program)",
                              {positional("expression", "EXPR", true,
                                          "The expression, in the program's "
                                          "language"),
                               session(),
                               option("frame", "N", K::Unsigned, "The frame: 0 is the top", "0"),
                               jsonFlag()},
                              [](const Values& v) {
                                // The expression is passed on exactly as parsed, since only the
                                // debugger knows the program's language. The frame falls back to
                                // "0", the top one, as in vars.
                                return DebugEval{v.text("expression"), v.optText("session"),
                                                 v.unsignedValue("frame"), v.flag("json")};
                              }),
                         "Text output cuts the result to " + std::to_string(kDebugEvalCut) +
                             " characters; --json keeps the debugger's own strings."),
              step("continue", "Continue the stopped session"),
              step("next", "Step over to the next line"),
              step("step-in", "Step into the call on this line"),
              step("step-out", "Step out of the current function"),
              control(Effect::Acts, "pause", "Pause the running session"),
              control(Effect::Runs, "stop", "Stop the session and the program it runs"),
              leaf(Effect::Reads, "status",
                   "List the debug sessions: which is active, stopped or running", {jsonFlag()},
                   [](const Values& v) { return DebugStatus{v.flag("json")}; }),
          }),
  };
}

}  // namespace tovi::commands
