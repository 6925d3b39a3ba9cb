// The fish script: a function that prints the subcommand path of the words
// before the cursor, and `complete` lines conditioned on it.
#include "base/text.h"
#include "installer/completions/walk.h"

namespace tovi::installer::completion {
namespace {

using cli::Completes;

// What follows `complete -c PROGRAM -n CONDITION` for a value (after its
// option's names, or alone for a positional); fish completes no files
// unless told (`complete -c PROGRAM -f`).
std::string valueSwitches(const cli::ArgumentModel& value, std::string_view program,
                          bool afterOption) {
  // A positional needs no `-f` of its own, since `fishScript` turns files off for the whole
  // program; for the same reason a Files positional has to ask for them with `-F`.
  const std::string noFiles = afterOption ? " -f" : "";
  switch (value.completes) {
    case Completes::Fixed:
      return noFiles + " -a " + fishQuote(base::join(value.values, " "));
    case Completes::Live:
      return noFiles + " -a " + fishQuote("(" + valuesCommand(value, program) + ")");
    case Completes::Files:
      return afterOption ? "" : " -F";
    case Completes::Directories:
      return " -f -a " + fishQuote("(__fish_complete_directories)");
    case Completes::Nothing:
      break;
  }
  return {};
}

}  // namespace

std::string fishScript(const std::vector<Node>& nodes, std::string_view program) {
  const std::string fn = identifier(program);
  const std::string pathFn = "__" + fn + "_path";
  const std::string atFn = "__" + fn + "_at";
  const std::string prog(program);

  std::string s = "# fish completion for " + prog + "\n";
  s += "# Prints the subcommand path of the words before the cursor.\n";
  s += "function " + pathFn + "\n";
  s += "    set -l path ''\n";
  // `-opc` gives the finished words of the current command before the cursor, and the slice drops
  // the program name.
  s += "    for word in (commandline -opc)[2..-1]\n";
  s += "        switch \"$path:$word\"\n";
  for (const Node& n : nodes) {
    // The root is where `path` starts, as an empty string, so it needs no transition.
    if (n.path.empty()) continue;
    std::vector<std::string> parent(n.path.begin(), n.path.end() - 1);
    s += "            case " + fishQuote(base::join(parent, " ") + ":" + n.path.back()) + "\n";
    s += "                set path " + fishQuote(base::join(n.path, " ")) + "\n";
  }
  s += "        end\n";
  s += "    end\n";
  s += "    echo $path\n";
  s += "end\n\n";
  s += "function " + atFn + "\n";
  s += "    set -l path (" + pathFn + ")\n";
  // The whole path is compared, so a command's completions do not show up under its subcommands.
  s += "    test \"$path\" = \"$argv[1]\"\n";
  s += "end\n\n";
  s += "complete -c " + prog + " -f\n";
  for (const Node& n : nodes) {
    // Quoted twice: the inner quotes keep a path such as "a b" one argument of the test function,
    // the outer ones make the whole condition one argument of `-n`.
    const std::string cond = "-n " + fishQuote(atFn + " " + posixQuote(base::join(n.path, " ")));
    for (const Child& c : n.children) {
      s += "complete -c " + prog + " " + cond + " -a " + fishQuote(c.name) + " -d " +
           fishQuote(c.about) + "\n";
    }
    for (const Option& o : n.options) {
      s += "complete -c " + prog + " " + cond;
      // fish wants names without dashes: "-x" becomes "x" and "--xx" becomes "xx". A short name
      // may be missing, but a long name must be there, because `substr(2)` throws on a string
      // shorter than two characters.
      if (!o.shortName.empty()) s += " -s " + o.shortName.substr(1);
      s += " -l " + o.longName.substr(2);
      // `-r` marks the next word as the option's value; the switches after it say what to offer
      // there.
      if (o.takesValue()) s += " -r" + valueSwitches(o.value, program, true);
      if (!o.help.empty()) s += " -d " + fishQuote(o.help);
      s += "\n";
    }
    for (const Positional& p : n.positionals) {
      s += "complete -c " + prog + " " + cond + valueSwitches(p.value, program, false) + "\n";
    }
  }
  return s;
}

}  // namespace tovi::installer::completion
