// The zsh script: one _arguments function per command, which nests the
// function of the subcommand the words name.
#include "base/text.h"
#include "installer/completions/walk.h"

namespace tovi::installer::completion {
namespace {

using cli::Completes;

// The action of an _arguments entry, inside its single quotes: a listing
// runs when completing.
std::string action(const cli::ArgumentModel& value, std::string_view program) {
  switch (value.completes) {
    case Completes::Fixed:
      return "(" + base::join(value.values, " ") + ")";
    case Completes::Live:
      // The (f) flag splits the output at newlines, so a candidate may contain blanks, and --
      // keeps one that starts with a dash from being read as an option of compadd.
      return "{compadd -- ${(f)\"$(" + valuesCommand(value, program) + ")\"}}";
    case Completes::Files:
      return "_default";
    case Completes::Directories:
      return "_files -/";
    case Completes::Nothing:
      break;
  }
  return {};
}

std::string functionName(const std::vector<std::string>& path, std::string_view program) {
  std::string f = "_" + std::string(program);
  // The path {queue, pull} of a program tovi gives _tovi__queue__pull. The function definitions
  // and the calls in the parent's case both get their names here, so they agree.
  for (const auto& w : path) f += "__" + w;
  return f;
}

std::string optionSpecs(const Node& n, std::string_view program) {
  std::string s;
  for (const Option& o : n.options) {
    std::string help = o.help.empty() ? "" : "[" + zshEscape(o.help) + "]";
    std::string value =
        o.takesValue() ? ":" + zshEscape(o.valueName) + ":" + action(o.value, program) : "";
    if (o.longName == "--help" || o.longName == "--version") {
      // The list (- *) rules out all other options and arguments once this one is given. The
      // braces stand outside the quotes so that zsh expands them to two entries, one per spelling.
      s += "        '(- *)'{" + o.shortName + "," + o.longName + "}'" + help + "' \\\n";
    } else if (!o.shortName.empty()) {
      std::string suffixShort = o.takesValue() ? "+" : "";
      std::string suffixLong = o.takesValue() ? "=" : "";
      // Either spelling excludes the other. With a value, -c+ accepts it in the same word or the
      // next, and --name= accepts it after the equals sign or in the next word.
      s += "        '(" + o.shortName + " " + o.longName + ")'{" + o.shortName + suffixShort + "," +
           o.longName + suffixLong + "}'" + help + value + "' \\\n";
    } else {
      s += "        '" + std::string(o.repeats ? "*" : "") + o.longName +
           (o.takesValue() ? "=" : "") + help + value + "' \\\n";
    }
  }
  return s;
}

}  // namespace

std::string zshScript(const std::vector<Node>& nodes, std::string_view program) {
  std::string s = "#compdef " + std::string(program) + "\n\n";
  for (const Node& n : nodes) {
    const std::string fn = functionName(n.path, program);
    s += fn + "() {\n";
    if (!n.children.empty()) {
      s += "    local curcontext=\"$curcontext\" state state_descr line ret=1\n";
      s += "    typeset -A opt_args\n";
      s += "    _arguments -s -S -C \\\n";
      s += optionSpecs(n, program);
      s += "        ':command:" + fn + "_commands' \\\n";
      // Three colons cut words and CURRENT down to the arguments this entry covers, which leaves
      // out the subcommand; the lines under (args) restore it from line[1].
      s += "        '*::: :->args' && ret=0\n";
      s += "    case $state in\n";
      s += "        (args)\n";
      // Put the subcommand back in front, as the nested _arguments expects.
      s += "            words=($line[1] \"${words[@]}\")\n";
      // CURRENT is an index into words, so it moves by one with the word put in front.
      s += "            (( CURRENT += 1 ))\n";
      s += "            curcontext=\"${curcontext%:*:*}:" + std::string(program) +
           "-command-$line[1]:\"\n";
      s += "            case $line[1] in\n";
      for (const Child& c : n.children) {
        auto childPath = n.path;
        childPath.push_back(c.name);
        s += "                (" + c.name + ") " + functionName(childPath, program) +
             " && ret=0 ;;\n";
      }
      s += "            esac\n";
      s += "            ;;\n";
      s += "    esac\n";
      s += "    return ret\n";
      s += "}\n\n";
      s += fn + "_commands() {\n";
      s += "    local commands; commands=(\n";
      for (const Child& c : n.children) {
        s += "        " + posixQuote(c.name + ":" + c.about) + "\n";
      }
      s += "    )\n";
      std::string label = base::join(n.path, " ");
      s += "    _describe -t commands " +
           posixQuote(std::string(program) + (label.empty() ? "" : " " + label) + " commands") +
           " commands \"$@\"\n";
      s += "}\n\n";
    } else {
      s += "    _arguments -s -S \\\n";
      s += optionSpecs(n, program);
      for (const Positional& p : n.positionals) {
        std::string message =
            zshEscape(p.valueName) + (p.help.empty() ? "" : " -- " + zshEscape(p.help));
        // many wins over required: "*:" takes all remaining arguments, ":" one required argument
        // and "::" one optional argument.
        const std::string how = p.many ? "*:" : p.required ? ":" : "::";
        s += "        '" + how + message + ":" + action(p.value, program) + "' \\\n";
      }
      // Each entry above ends in a backslash, so this line completes the same _arguments command,
      // even when the node has no positionals.
      s += "        && return 0\n";
      s += "    return 1\n";
      s += "}\n\n";
    }
  }
  const std::string root = functionName({}, program);
  // When the file is autoloaded as the completion function, it runs under that name and must
  // complete at once; when it is sourced or evaluated, it only registers the function.
  s += "if [ \"$funcstack[1]\" = \"" + root + "\" ]; then\n";
  s += "    " + root + " \"$@\"\n";
  s += "else\n";
  s += "    compdef " + root + " " + std::string(program) + "\n";
  s += "fi\n";
  return s;
}

}  // namespace tovi::installer::completion
