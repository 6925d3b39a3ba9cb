// The bash script: one function that walks the words before the cursor down
// the tree and offers the words of the command it reached.
#include "base/text.h"
#include "installer/completions/walk.h"

namespace tovi::installer::completion {
namespace {

using cli::Completes;

// A value's candidates as a word list for `compgen -W`, inside double quotes;
// empty for a free-text value, which bash's default completion (file names)
// takes.
std::string candidates(const cli::ArgumentModel& value, std::string_view program) {
  // An empty result tells `bashScript` that there is no word list. The Live and Directories
  // results are command substitutions, so bash runs them at completion time, not while the script
  // is being written.
  switch (value.completes) {
    case Completes::Fixed:
      return base::join(value.values, " ");
    case Completes::Live:
      return "$(" + valuesCommand(value, program) + ")";
    case Completes::Directories:
      return "$(compgen -d -- \"${cur}\")";
    case Completes::Files:
    case Completes::Nothing:
      break;
  }
  return {};
}

}  // namespace

std::string bashScript(const std::vector<Node>& nodes, std::string_view program) {
  const std::string fn = "_" + identifier(program);
  std::string s;
  s += "# bash completion for " + std::string(program) + "\n";
  s += fn + "() {\n";
  s += "    local cur prev cmd word i opts words\n";
  s += "    COMPREPLY=()\n";
  s += "    cur=\"${COMP_WORDS[COMP_CWORD]}\"\n";
  s += "    prev=\"\"\n";
  s += "    if (( COMP_CWORD > 0 )); then prev=\"${COMP_WORDS[COMP_CWORD-1]}\"; fi\n";
  s += "    # Walk the words before the cursor down the command tree; other words\n";
  s += "    # (options, their values, positionals) leave the position alone.\n";
  s += "    cmd=\"\"\n";
  s += "    for (( i = 1; i < COMP_CWORD; i++ )); do\n";
  s += "        word=\"${COMP_WORDS[i]}\"\n";
  s += "        case \"${cmd}:${word}\" in\n";
  for (const Node& n : nodes) {
    // The root has no last word to split off, and no transition leads to it: `cmd` starts out
    // empty, which is the root's own joined path.
    if (n.path.empty()) continue;
    std::vector<std::string> parent(n.path.begin(), n.path.end() - 1);
    // One transition per node, keyed by parent path, colon and word. The path {a, b, c} gives the
    // label "a b:c" and sets `cmd` to "a b c", so the same word under another parent does not
    // match.
    s += "            \"" + base::join(parent, " ") + ":" + n.path.back() + "\") cmd=\"" +
         base::join(n.path, " ") + "\" ;;\n";
  }
  s += "        esac\n";
  s += "    done\n\n";
  s += "    case \"${cmd}\" in\n";
  for (const Node& n : nodes) {
    s += "        \"" + base::join(n.path, " ") + "\")\n";
    std::vector<std::string> arms;
    std::vector<std::string> freeText;
    std::vector<std::string> opts;
    for (const Option& o : n.options) {
      // Names are collected before the value test, so plain flags are offered as well.
      for (const auto& name : o.names()) opts.push_back(name);
      if (!o.takesValue()) continue;
      const std::string values = candidates(o.value, program);
      if (values.empty()) {
        for (const auto& name : o.names()) freeText.push_back(name);
      } else {
        // The arm returns at once, so a word typed after such an option is completed only as its
        // value. Two names joined as `-x|--xx` form one case pattern.
        arms.push_back(base::join(o.names(), "|") + ") COMPREPLY=( $(compgen -W \"" + values +
                       "\" -- \"${cur}\") ); return 0 ;;");
      }
    }
    if (!arms.empty() || !freeText.empty()) {
      s += "            case \"${prev}\" in\n";
      for (const auto& arm : arms) s += "                " + arm + "\n";
      // A free-text value: leave it to the shell's default completion.
      if (!freeText.empty())
        s += "                " + base::join(freeText, "|") + ") return 0 ;;\n";
      s += "            esac\n";
    }
    std::vector<std::string> words;
    for (const Child& c : n.children) words.push_back(c.name);
    for (const Positional& p : n.positionals) {
      // Positional candidates share one list with the child names. A command substitution among
      // them is expanded when the script assigns `words`.
      if (std::string values = candidates(p.value, program); !values.empty())
        words.push_back(values);
    }
    s += "            opts=\"" + base::join(opts, " ") + "\"\n";
    s += "            words=\"" + base::join(words, " ") + "\"\n";
    s += "            ;;\n";
  }
  s += "        *) return 0 ;;\n";
  s += "    esac\n\n";
  // A leading dash selects options, otherwise the command's words are offered. If there are none,
  // COMPREPLY stays empty and the `bashdefault` and `default` settings below let bash complete
  // file names.
  s += "    if [[ \"${cur}\" == -* ]]; then\n";
  s += "        COMPREPLY=( $(compgen -W \"${opts}\" -- \"${cur}\") )\n";
  s += "    elif [[ -n \"${words}\" ]]; then\n";
  s += "        COMPREPLY=( $(compgen -W \"${words}\" -- \"${cur}\") )\n";
  s += "    fi\n";
  s += "    return 0\n";
  s += "}\n\n";
  // `nosort` exists from bash 4.4 on, and an older bash rejects it, which would leave the
  // completion unregistered. Version 4.4 passes the first test, 5.0 the second, and 3.2 takes the
  // plain registration.
  s += "if [[ \"${BASH_VERSINFO[0]}\" -eq 4 && \"${BASH_VERSINFO[1]}\" -ge 4 || "
       "\"${BASH_VERSINFO[0]}\" -gt 4 ]]; then\n";
  s += "    complete -F " + fn + " -o nosort -o bashdefault -o default " + std::string(program) +
       "\n";
  s += "else\n";
  s += "    complete -F " + fn + " -o bashdefault -o default " + std::string(program) + "\n";
  s += "fi\n";
  return s;
}

}  // namespace tovi::installer::completion
