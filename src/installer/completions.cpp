/*
 * Turns the command tree into completion scripts for bash, elvish, fish, PowerShell and zsh, and
 * installs the bash one. completionScript flattens the tree into a list of Node records, root
 * first, and hands it to the writer for the shell asked for. The writers only build text; the
 * finished script finds the command path from the words typed so far and offers what belongs
 * there. Options with valuesFrom make the script call the program again at completion time. run
 * prints a script, while installBashCompletions writes it to a file and then sees to the loader
 * line in .bashrc.
 */
#include "installer/completions.h"

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <set>
#include <vector>

#include "base/output.h"
#include "base/system_error.h"
#include "base/text.h"
#include "base/utf8.h"
#include "base/version.h"
#include "cli/command_tree.h"
#include "installer/install.h"
#include "installer/system.h"

namespace tovi::installer {
namespace {

using cli::ArgKind;
using cli::Argument;
using cli::CommandNode;

// One command of the tree, flattened: the words after the program name
// that lead to it, and what may follow it.
struct Option {
  std::string longName;   // "--all"
  std::string shortName;  // "-c" or empty
  // False for a switch such as --help: zsh then gets no value part and fish no -r.
  bool takesValue = false;
  // zsh shows it as the message for the value, and elvish uses it as the description when help is
  // empty.
  std::string valueName;
  std::string help;
  std::vector<std::string> valuesFrom;  // a command of this program listing the values
  std::vector<std::string> choices;     // the only values allowed; empty for any
  bool repeats = false;                 // may be given again (queue pull --type)
};

// A direct subcommand as its parent lists it. What the subcommand itself accepts stands in a Node
// of its own.
struct Child {
  std::string name;
  std::string about;
};

// The zsh writer uses all of these fields; the other four writers read values alone.
struct Positional {
  std::string valueName;
  std::string help;
  bool required = false;
  std::vector<std::string> values;  // fixed value list, empty for free text
  bool many = false;
};

// Everything a script can offer at one position in the tree. path leaves out the program name: it
// is empty for the root and {"config", "get"} for config get.
struct Node {
  std::vector<std::string> path;
  std::vector<Option> options;
  std::vector<Child> children;
  std::vector<Positional> positionals;
};

// Adds the dashes here, so the writers get option words as they are typed. A short name of '\0'
// becomes an empty string, which the writers test before they print it.
Option optionOf(const Argument& a) {
  Option o;
  o.longName = "--" + a.longName;
  if (a.shortName != '\0') o.shortName = std::string("-") + a.shortName;
  o.takesValue = a.takesValue();
  o.valueName = a.valueName;
  o.help = a.help;
  o.valuesFrom = a.valuesFrom;
  o.choices = a.choices;
  o.repeats = a.many;
  return o;
}

// The root's options are read wherever they stand (--window), so every
// command offers them.
void flatten(const CommandNode& cmd, std::vector<std::string> path, bool isRoot,
             const std::vector<Option>& global, std::vector<Node>& out) {
  Node node;
  node.path = path;
  // The root gets the same options from its own arguments in the loop below, so adding them here
  // too would list them twice.
  if (!isRoot) node.options = global;
  for (const Argument& a : cmd.arguments) {
    if (a.positional()) {
      Positional p{a.valueName, a.help, a.required, a.choices, a.many};
      // The shell argument takes its values from the list of known shells. Explicit choices are
      // assigned after it and so win.
      if (a.kind == ArgKind::Shell) p.values = cli::shells();
      if (!a.choices.empty()) p.values = a.choices;
      node.positionals.push_back(std::move(p));
    } else {
      node.options.push_back(optionOf(a));
    }
  }
  // Not among the tree's arguments, so it is added by hand to each node; --version goes to the
  // root alone.
  node.options.push_back({"--help", "-h", false, "", "Print help", {}, {}});
  if (isRoot) node.options.push_back({"--version", "-V", false, "", "Print version", {}, {}});
  for (const CommandNode& sub : cmd.subcommands) node.children.push_back({sub.name, sub.about});
  if (cmd.hasSubcommands()) {
    node.children.push_back(
        {std::string(cli::kHelpSubcommand), std::string(cli::kHelpSubcommandAbout)});
  }
  // The parent goes in before its subcommands. listedOptions relies on this, as it takes the first
  // node for the root.
  out.push_back(std::move(node));

  // Each subcommand gets its own copy of the path, so siblings don't see each other's names.
  for (const CommandNode& sub : cmd.subcommands) {
    auto subPath = path;
    subPath.push_back(sub.name);
    flatten(sub, subPath, false, global, out);
  }
  // For a config command with get and set this adds the node "config help", which offers get and
  // set as its fixed values. It matches the help child added above, so that child has a node to
  // lead to.
  if (cmd.hasSubcommands()) {
    // The parser's help subcommand takes the name of a sibling to explain.
    Node help;
    help.path = path;
    help.path.push_back(std::string(cli::kHelpSubcommand));
    help.options = global;
    help.options.push_back({"--help", "-h", false, "", "Print help", {}, {}});
    Positional topic{"SUBCOMMAND", "", false, {}};
    for (const CommandNode& sub : cmd.subcommands) topic.values.push_back(sub.name);
    help.positionals.push_back(std::move(topic));
    out.push_back(std::move(help));
  }
}

// Collects the root's options before the walk starts, because flatten hands them to every node
// below the root.
std::vector<Node> flattenTree(const CommandNode& root) {
  std::vector<Option> global;
  for (const Argument& a : root.arguments) {
    if (!a.positional()) global.push_back(optionOf(a));
  }
  std::vector<Node> nodes;
  flatten(root, {}, true, global, nodes);
  return nodes;
}

// Scans from left to right and doesn't look again at text it has inserted. from must not be empty:
// an empty one would match at each step without moving i, and the loop would not end.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string s;
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i, from.size()) == from) {
      s.append(to);
      i += from.size();
    } else {
      s.push_back(text[i++]);
    }
  }
  return s;
}

// Quoting for single-quoted strings of each shell.
std::string posixQuote(std::string_view s) {
  // No escape works inside POSIX single quotes, so an apostrophe closes the string, stands escaped
  // and reopens it: it's becomes 'it'\''s'.
  return "'" + replaceAll(s, "'", "'\\''") + "'";
}
std::string fishQuote(std::string_view s) {
  // Backslashes are doubled first. In the other order the backslash added before an apostrophe
  // would itself be doubled, and the quote would close the string. it's becomes 'it\'s'.
  return "'" + replaceAll(replaceAll(s, "\\", "\\\\"), "'", "\\'") + "'";
}
std::string doubledQuote(std::string_view s) {
  // Serves elvish and PowerShell, where a doubled apostrophe stands for one: it's becomes 'it''s'.
  return "'" + replaceAll(s, "'", "''") + "'";
}

// Characters with a meaning inside zsh _arguments / _describe entries, which
// stand in single quotes: an apostrophe closes, escapes and reopens them.
std::string zshEscape(std::string_view s) {
  std::string e;
  for (char c : s) {
    if (c == '\'') {
      e += "'\\''";
      continue;
    }
    // A bare colon would end a field of the entry and a bracket would open or close its
    // description, so each gets a backslash.
    if (c == '\\' || c == ':' || c == '[' || c == ']') e.push_back('\\');
    e.push_back(c);
  }
  return e;
}

// Shell function names are built from the program name, so each character that isn't a letter or
// digit becomes an underscore: a-b gives _a_b.
std::string bashIdentifier(std::string_view program) {
  std::string id = "_";
  for (char c : program) id.push_back((std::isalnum(static_cast<unsigned char>(c)) != 0) ? c : '_');
  return id;
}

// The shell command line that lists an option's current values; its
// failures (no editor running) stay quiet.
std::string valuesCommand(const Option& o, std::string_view program) {
  std::string line(program);
  for (const auto& w : o.valuesFrom) line += " " + w;
  return line + " 2>/dev/null";
}

// Root options that list their values (the same at every command).
std::vector<Option> listedOptions(const std::vector<Node>& nodes) {
  std::vector<Option> listed;
  // The first node is the root, so the list must hold at least that one. Reading only the root
  // keeps an option from being returned again for each command that inherits it.
  for (const Option& o : nodes.front().options) {
    if (!o.valuesFrom.empty()) listed.push_back(o);
  }
  return listed;
}

// ---- bash ------------------------------------------------------------------

std::string bashScript(const std::vector<Node>& nodes, std::string_view program) {
  // The script has two stages: a loop that finds the command path in cmd, and a case on cmd that
  // sets the option and word lists for that path. The choice between the lists comes last, by
  // whether the word being typed starts with a dash.
  const std::string fn = bashIdentifier(program);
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
  // Starts after the program name and stops before the word being typed, which must not move the
  // position yet.
  s += "    for (( i = 1; i < COMP_CWORD; i++ )); do\n";
  s += "        word=\"${COMP_WORDS[i]}\"\n";
  s += "        case \"${cmd}:${word}\" in\n";
  for (const Node& n : nodes) {
    // The root has no word that leads to it; its empty path is the value cmd starts with.
    if (n.path.empty()) continue;
    std::vector<std::string> parent(n.path.begin(), n.path.end() - 1);
    // Each pattern joins the parent's path and the next word with a colon. For config get,
    // ":config" sets cmd to "config", and then "config:get" sets it to "config get". A get typed
    // before config matches neither pattern.
    s += "            \"" + base::join(parent, " ") + ":" + n.path.back() + "\") cmd=\"" +
         base::join(n.path, " ") + "\" ;;\n";
  }
  s += "        esac\n";
  s += "    done\n\n";
  s += "    case \"${cmd}\" in\n";
  for (const Node& n : nodes) {
    s += "        \"" + base::join(n.path, " ") + "\")\n";
    std::vector<std::string> valueOptions;
    std::vector<std::string> listingCases;
    std::vector<std::string> opts;
    for (const Option& o : n.options) {
      if (!o.shortName.empty()) opts.push_back(o.shortName);
      opts.push_back(o.longName);
      // The first branch that fits decides: values from a listing command, then fixed choices,
      // then free text. A switch fits none of them, so the word after it is completed as usual.
      if (!o.valuesFrom.empty()) {
        listingCases.push_back("                " + o.longName +
                                ") COMPREPLY=( $(compgen -W \"$(" + valuesCommand(o, program) +
                                ")\" -- \"${cur}\") ); return 0 ;;\n");
      } else if (!o.choices.empty()) {
        // The bar separates case patterns, so the short and the long form share one branch.
        const std::string names = o.shortName.empty() ? o.longName : o.shortName + "|" + o.longName;
        listingCases.push_back("                " + names + ") COMPREPLY=( $(compgen -W \"" +
                                base::join(o.choices, " ") + "\" -- \"${cur}\") ); return 0 ;;\n");
      } else if (o.takesValue) {
        if (!o.shortName.empty()) valueOptions.push_back(o.shortName);
        valueOptions.push_back(o.longName);
      }
    }
    // The case on the previous word is written only for commands that have an option with a value.
    // It returns early, so the lists set below apply only when no value is expected.
    if (!valueOptions.empty() || !listingCases.empty()) {
      s += "            case \"${prev}\" in\n";
      for (const auto& line : listingCases) s += line;
      // A free-text value: leave it to the shell's default completion.
      if (!valueOptions.empty()) {
        s += "                " + base::join(valueOptions, "|") + ") return 0 ;;\n";
      }
      s += "            esac\n";
    }
    // Subcommand names and the fixed values of positionals go into one list, since both may be
    // typed at this place.
    std::vector<std::string> words;
    for (const Child& c : n.children) words.push_back(c.name);
    for (const Positional& p : n.positionals)
      words.insert(words.end(), p.values.begin(), p.values.end());
    s += "            opts=\"" + base::join(opts, " ") + "\"\n";
    s += "            words=\"" + base::join(words, " ") + "\"\n";
    s += "            ;;\n";
  }
  s += "        *) return 0 ;;\n";
  s += "    esac\n\n";
  s += "    if [[ \"${cur}\" == -* ]]; then\n";
  s += "        COMPREPLY=( $(compgen -W \"${opts}\" -- \"${cur}\") )\n";
  // With no words to offer COMPREPLY stays empty, and the fallbacks registered with complete take
  // over, such as file names.
  s += "    elif [[ -n \"${words}\" ]]; then\n";
  s += "        COMPREPLY=( $(compgen -W \"${words}\" -- \"${cur}\") )\n";
  s += "    fi\n";
  s += "    return 0\n";
  s += "}\n\n";
  // The nosort option came with bash 4.4, and older versions reject it. The test takes 4.4 and
  // later 4.x by the minor number, and 5.0 by the major number alone.
  s += "if [[ \"${BASH_VERSINFO[0]}\" -eq 4 && \"${BASH_VERSINFO[1]}\" -ge 4 || "
       "\"${BASH_VERSINFO[0]}\" -gt 4 ]]; then\n";
  s += "    complete -F " + fn + " -o nosort -o bashdefault -o default " + std::string(program) +
       "\n";
  s += "else\n";
  s += "    complete -F " + fn + " -o bashdefault -o default " + std::string(program) + "\n";
  s += "fi\n";
  return s;
}

// ---- zsh -------------------------------------------------------------------

std::string zshFunction(const std::vector<std::string>& path, std::string_view program) {
  // One function name per path: config get of a program p becomes _p__config__get. The definitions
  // and the calls both come from here, so they agree.
  std::string f = "_" + std::string(program);
  for (const auto& w : path) f += "__" + w;
  return f;
}

// Gives one quoted spec per option, each line ending in a backslash. The caller must therefore add
// a further line to close the _arguments call.
std::string zshOptionSpecs(const Node& n, std::string_view program) {
  std::string s;
  for (const Option& o : n.options) {
    std::string help = o.help.empty() ? "" : "[" + zshEscape(o.help) + "]";
    // Inside the _arguments entry's single quotes: the listing runs when completing.
    std::string action =
        !o.valuesFrom.empty()
            ? "{compadd -- ${(f)\"$(" + valuesCommand(o, program) + ")\"}}"
            : (!o.choices.empty() ? "(" + base::join(o.choices, " ") + ")" : "_default");
    // The value part is message, then action: a free-text SIZE gives ":SIZE:_default", while a
    // switch gives nothing and its spec ends after the description.
    std::string value = o.takesValue ? ":" + zshEscape(o.valueName) + ":" + action : "";
    // The exclusion list (- *) stops zsh from offering other options or arguments once help or
    // version is on the line.
    if (o.longName == "--help" || o.longName == "--version") {
      s += "        '(- *)'{" + o.shortName + "," + o.longName + "}'" + help + "' \\\n";
    } else if (!o.shortName.empty()) {
      // In a spec, + after a short name and = after a long one let the value follow in the same
      // word or in the next.
      std::string suffixShort = o.takesValue ? "+" : "";
      std::string suffixLong = o.takesValue ? "=" : "";
      // The braces stand outside the quotes so that zsh expands them into two specs, one for each
      // form. The list in parentheses names both forms, so using one withdraws the other.
      s += "        '(" + o.shortName + " " + o.longName + ")'{" + o.shortName + suffixShort + "," +
           o.longName + suffixLong + "}'" + help + value + "' \\\n";
    } else {
      // A leading * keeps offering the option after it has been used.
      s += "        '" + std::string(o.repeats ? "*" : "") + o.longName + (o.takesValue ? "=" : "") +
           help + value + "' \\\n";
    }
  }
  return s;
}

std::string zshScript(const std::vector<Node>& nodes, std::string_view program) {
  std::string s = "#compdef " + std::string(program) + "\n\n";
  for (const Node& n : nodes) {
    const std::string fn = zshFunction(n.path, program);
    s += fn + "() {\n";
    // A command with subcommands hands the rest of the line to a child's function; one without
    // describes its positionals itself.
    if (!n.children.empty()) {
      // curcontext is made local because the -C option lets _arguments change it. ret starts as 1
      // and turns 0 as soon as one step finds something to offer.
      s += "    local curcontext=\"$curcontext\" state state_descr line ret=1\n";
      s += "    typeset -A opt_args\n";
      s += "    _arguments -s -S -C \\\n";
      s += zshOptionSpecs(n, program);
      s += "        ':command:" + fn + "_commands' \\\n";
      s += "        '*::: :->args' && ret=0\n";
      s += "    case $state in\n";
      s += "        (args)\n";
      // Put the subcommand back in front, as the nested _arguments expects.
      s += "            words=($line[1] \"${words[@]}\")\n";
      // CURRENT is an index into words, so it has to move along with the element put in front.
      s += "            (( CURRENT += 1 ))\n";
      s += "            curcontext=\"${curcontext%:*:*}:" + std::string(program) +
           "-command-$line[1]:\"\n";
      s += "            case $line[1] in\n";
      for (const Child& c : n.children) {
        auto childPath = n.path;
        childPath.push_back(c.name);
        // The function called here exists for each child, help included, because flatten adds a
        // node for each of them.
        s += "                (" + c.name + ") " + zshFunction(childPath, program) +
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
        // _describe splits an entry at the colon into the name and its description.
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
      s += zshOptionSpecs(n, program);
      for (const Positional& p : n.positionals) {
        // A KEY with the help text "Settings key" gives the message "KEY -- Settings key"; without
        // help only the name remains.
        std::string message =
            zshEscape(p.valueName) + (p.help.empty() ? "" : " -- " + zshEscape(p.help));
        std::string action = p.values.empty() ? "_default" : "(" + base::join(p.values, " ") + ")";
        // The prefix tells zsh how often the argument comes: "*:" for any number, ":" for a
        // required one and "::" for an optional one.
        const std::string how = p.many ? "*:" : p.required ? ":" : "::";
        s += "        '" + how + message + ":" + action + "' \\\n";
      }
      s += "        && return 0\n";
      s += "    return 1\n";
      s += "}\n\n";
    }
  }
  const std::string root = zshFunction({}, program);
  // When zsh autoloads the file as a completion function, the function on top of the stack is the
  // root's, and it must run at once to answer this first request. When the file is sourced,
  // compdef registers it for later.
  s += "if [ \"$funcstack[1]\" = \"" + root + "\" ]; then\n";
  s += "    " + root + " \"$@\"\n";
  s += "else\n";
  s += "    compdef " + root + " " + std::string(program) + "\n";
  s += "fi\n";
  return s;
}

// ---- fish ------------------------------------------------------------------

std::string fishScript(const std::vector<Node>& nodes, std::string_view program) {
  std::string fn;
  // Fish function names get the same replacement as in bash: for a program a-b the helpers are
  // __a_b_path and __a_b_at.
  for (char c : program) fn.push_back((std::isalnum(static_cast<unsigned char>(c)) != 0) ? c : '_');
  const std::string pathFn = "__" + fn + "_path";
  const std::string atFn = "__" + fn + "_at";
  const std::string prog(program);

  std::string s = "# fish completion for " + prog + "\n";
  s += "# Prints the subcommand path of the words before the cursor.\n";
  s += "function " + pathFn + "\n";
  s += "    set -l path ''\n";
  // The tokens before the cursor leave out the one being typed, and the slice from 2 drops the
  // program name.
  s += "    for word in (commandline -opc)[2..-1]\n";
  s += "        switch \"$path:$word\"\n";
  for (const Node& n : nodes) {
    if (n.path.empty()) continue;
    std::vector<std::string> parent(n.path.begin(), n.path.end() - 1);
    // Works like the bash walk: path and word are joined by a colon, so ":config" leads to config
    // and "config:get" to config get.
    s += "            case " + fishQuote(base::join(parent, " ") + ":" + n.path.back()) + "\n";
    s += "                set path " + fishQuote(base::join(n.path, " ")) + "\n";
  }
  s += "        end\n";
  s += "    end\n";
  s += "    echo $path\n";
  s += "end\n\n";
  s += "function " + atFn + "\n";
  s += "    set -l path (" + pathFn + ")\n";
  // True only when the path equals the argument as a whole, so the entries for config don't show
  // up at config get.
  s += "    test \"$path\" = \"$argv[1]\"\n";
  s += "end\n\n";
  // Turns file names off for the whole command; the entries below turn them on again for free-text
  // positionals.
  s += "complete -c " + prog + " -f\n";
  for (const Node& n : nodes) {
    // Two layers of quotes: the path is quoted as one argument of the helper, then the whole call
    // is quoted as the argument of -n. The root's path becomes an empty argument, which matches
    // before any subcommand is typed.
    const std::string cond = "-n " + fishQuote(atFn + " " + posixQuote(base::join(n.path, " ")));
    for (const Child& c : n.children) {
      s += "complete -c " + prog + " " + cond + " -a " + fishQuote(c.name) + " -d " +
           fishQuote(c.about) + "\n";
    }
    for (const Option& o : n.options) {
      s += "complete -c " + prog + " " + cond;
      // Fish wants option names without dashes, so one character is cut from the short form and
      // two from the long one.
      if (!o.shortName.empty()) s += " -s " + o.shortName.substr(1);
      s += " -l " + o.longName.substr(2);
      if (o.takesValue) s += " -r";
      // The parentheses make fish run the listing each time it completes the value, and -f keeps
      // files out of the result.
      if (!o.valuesFrom.empty()) s += " -f -a " + fishQuote("(" + valuesCommand(o, program) + ")");
      if (!o.choices.empty()) s += " -f -a " + fishQuote(base::join(o.choices, " "));
      if (!o.help.empty()) s += " -d " + fishQuote(o.help);
      s += "\n";
    }
    for (const Positional& p : n.positionals) {
      if (!p.values.empty()) {
        s += "complete -c " + prog + " " + cond + " -a " + fishQuote(base::join(p.values, " ")) + "\n";
      } else {
        // Free text such as a path: offer files.
        s += "complete -c " + prog + " " + cond + " -F\n";
      }
    }
  }
  return s;
}

// ---- elvish ----------------------------------------------------------------

std::string elvishScript(const std::vector<Node>& nodes, std::string_view program) {
  // The script keeps a map from command path to a function that emits candidates. Keys join the
  // program name and the path with semicolons, as in p;config;get.
  const std::string prog(program);
  std::string s = "# elvish completion for " + prog + "\n";
  s += "use builtin\n";
  s += "use str\n\n";
  s += "set edit:completion:arg-completer[" + prog + "] = {|@words|\n";
  s += "    fn cand {|text desc|\n";
  s += "        edit:complex-candidate $text &display=$text' ('$desc')'\n";
  s += "    }\n";
  s += "    var completions = [\n";
  for (const Node& n : nodes) {
    std::vector<std::string> key = {prog};
    key.insert(key.end(), n.path.begin(), n.path.end());
    s += "        &" + doubledQuote(base::join(key, ";")) + "= {\n";
    for (const Option& o : n.options) {
      // Falls back to the value's name so that an option without help text still has something to
      // show.
      std::string help = o.help.empty() ? o.valueName : o.help;
      if (!o.shortName.empty())
        s += "            cand " + o.shortName + " " + doubledQuote(help) + "\n";
      s += "            cand " + o.longName + " " + doubledQuote(help) + "\n";
    }
    for (const Child& c : n.children) {
      s += "            cand " + c.name + " " + doubledQuote(c.about) + "\n";
    }
    for (const Positional& p : n.positionals) {
      for (const auto& v : p.values) s += "            cand " + v + " " + doubledQuote(v) + "\n";
    }
    s += "        }\n";
  }
  s += "    ]\n";
  // After an option that lists its values, those values; else the tree's words.
  std::string keyword = "if";
  for (const Option& o : listedOptions(nodes)) {
    // The last word is the one being typed, so [-2] is the word before it. The count is tested
    // first, because that index needs at least two words.
    s += "    " + keyword + " (and (>= (count $words) 2) (eq $words[-2] " + doubledQuote(o.longName) +
         ")) {\n";
    // The e: prefix calls the external program. Elvish raises an exception when it fails, and the
    // empty catch turns that into no candidates.
    s += "        try { e:" + prog;
    for (const auto& w : o.valuesFrom) s += " " + w;
    s += " 2>/dev/null | from-lines } catch { }\n";
    // No line end after the brace: elvish needs elif and else on the line where the block before
    // them closes.
    s += "    }";
    keyword = " elif";
  }
  // Options with fixed values, by name (no two commands give one name other values).
  std::set<std::string> named;
  for (const Node& n : nodes) {
    for (const Option& o : n.options) {
      // insert reports false for a name seen before, so an option that several commands share gets
      // one branch, with the choices of the first.
      if (o.choices.empty() || !named.insert(o.longName).second) continue;
      s += "    " + keyword + " (and (>= (count $words) 2) (eq $words[-2] " +
           doubledQuote(o.longName) + ")) {\n";
      s += "        put";
      for (const auto& v : o.choices) s += " " + doubledQuote(v);
      s += "\n    }";
      keyword = " elif";
    }
  }
  // keyword changes once a branch has been written, so it also tells whether the walk needs an
  // else around it and a closing brace after it.
  const bool listing = keyword != "if";
  if (listing) s += " else {\n";
  s += "    # Walk the complete words down the tree; others leave the position alone.\n";
  s += "    var command = " + doubledQuote(prog) + "\n";
  // The slice leaves out the program name and the word being typed.
  s += "    for word $words[1..-1] {\n";
  s += "        var next = $command';'$word\n";
  s += "        if (has-key $completions $next) {\n";
  s += "            set command = $next\n";
  s += "        }\n";
  s += "    }\n";
  // Calls the function stored for the path. The walk only moves to keys that has-key has found,
  // and it starts at the root's, so the lookup finds an entry.
  s += "    $completions[$command]\n";
  if (listing) s += "    }\n";
  s += "}\n";
  return s;
}

// ---- PowerShell ------------------------------------------------------------

std::string powershellScript(const std::vector<Node>& nodes, std::string_view program) {
  const std::string prog(program);
  std::string s = "# PowerShell completion for " + prog + "\n";
  s += "using namespace System.Management.Automation\n";
  s += "using namespace System.Management.Automation.Language\n\n";
  s +=
      "Register-ArgumentCompleter -Native -CommandName " + doubledQuote(prog) + " -ScriptBlock {\n";
  s += "    param($wordToComplete, $commandAst, $cursorPosition)\n\n";
  s += "    $paths = @{\n";
  for (const Node& n : nodes) {
    // The same semicolon-joined keys as in elvish. They are built alike here and in the switch
    // further down, so each path found by the walk has a matching branch.
    std::vector<std::string> key = {prog};
    key.insert(key.end(), n.path.begin(), n.path.end());
    s += "        " + doubledQuote(base::join(key, ";")) + " = $true\n";
  }
  s += "    }\n";
  s += "    # Walk the complete words down the tree; others leave the position alone.\n";
  s += "    $command = " + doubledQuote(prog) + "\n";
  s += "    $previous = ''\n";
  s += "    $elements = $commandAst.CommandElements\n";
  s += "    for ($i = 1; $i -lt $elements.Count; $i++) {\n";
  s += "        $element = $elements[$i]\n";
  // Elements that begin at or after the cursor take no part in finding the command.
  s += "        if ($element.Extent.StartOffset -ge $cursorPosition) { break }\n";
  // The word being completed reaches the cursor and must not be walked either, or a fully typed
  // name would already count as chosen. The break also leaves $previous on the word before it.
  s += "        if ($element.Extent.EndOffset -ge $cursorPosition -and $element.Extent.Text -eq "
       "$wordToComplete) { break }\n";
  s += "        $next = $command + ';' + $element.Extent.Text\n";
  s += "        if ($paths.ContainsKey($next)) { $command = $next }\n";
  s += "        $previous = $element.Extent.Text\n";
  s += "    }\n\n";
  for (const Option& o : listedOptions(nodes)) {
    // Comes before the switch and returns, so the window for an option's listed value isn't mixed
    // with subcommands.
    s += "    if ($previous -eq " + doubledQuote(o.longName) + ") {\n";
    s += "        & " + doubledQuote(prog);
    for (const auto& w : o.valuesFrom) s += " " + doubledQuote(w);
    // PowerShell doesn't filter what the block returns, so the listing is matched against the
    // typed prefix here.
    s += " 2>$null | Where-Object { $_ -like \"$wordToComplete*\" } | ForEach-Object {\n";
    s += "            [CompletionResult]::new($_, $_, [CompletionResultType]::ParameterValue, $_)\n";
    s += "        }\n";
    s += "        return\n";
    s += "    }\n";
  }
  s += "    $completions = @(switch ($command) {\n";
  for (const Node& n : nodes) {
    std::vector<std::string> key = {prog};
    key.insert(key.end(), n.path.begin(), n.path.end());
    s += "        " + doubledQuote(base::join(key, ";")) + " {\n";
    auto result = [&](const std::string& text, const std::string& type, const std::string& tip) {
      // CompletionResult rejects an empty tooltip, so the text itself stands in when there is no
      // help.
      s += "            [CompletionResult]::new(" + doubledQuote(text) + ", " + doubledQuote(text) +
           ", [CompletionResultType]::" + type + ", " + doubledQuote(tip.empty() ? text : tip) +
           ")\n";
    };
    for (const Option& o : n.options) {
      if (!o.shortName.empty()) result(o.shortName, "ParameterName", o.help);
      result(o.longName, "ParameterName", o.help);
    }
    for (const Child& c : n.children) result(c.name, "ParameterValue", c.about);
    for (const Positional& p : n.positionals) {
      for (const auto& v : p.values) result(v, "ParameterValue", v);
    }
    // Ends the switch after the one branch that belongs to the path.
    s += "            break\n";
    s += "        }\n";
  }
  s += "    })\n\n";
  s += "    $completions.Where{ $_.CompletionText -like \"$wordToComplete*\" }\n";
  s += "}\n";
  return s;
}

void createFolder(const std::string& path) {
  // With an error_code the call returns on failure where it would otherwise throw; a folder that
  // exists already is no error.
  std::error_code ec;
  std::filesystem::create_directories(path, ec);  // the write reports failures
}

}  // namespace

// Names are compared exactly, so "bash" gives a script and "Bash" gives nullopt. programName is
// both the command the script registers for and the one it calls to list values.
std::optional<std::string> completionScript(const CommandNode& root, std::string_view shell,
                                            std::string_view programName) {
  const std::vector<Node> nodes = flattenTree(root);
  if (shell == "bash") return bashScript(nodes, programName);
  if (shell == "elvish") return elvishScript(nodes, programName);
  if (shell == "fish") return fishScript(nodes, programName);
  if (shell == "powershell") return powershellScript(nodes, programName);
  if (shell == "zsh") return zshScript(nodes, programName);
  return std::nullopt;
}

// The script depends on the command tree alone, so the context is left unused and no editor needs
// to run.
int run(const Completions& c, commands::Context&) {
  const std::string shell = cli::shellName(c.shell);
  auto script = completionScript(c.commandTree(), shell, base::kProgramName);
  if (!script) {
    // The parser only lets the five shells through; this guards other callers.
    out::printError("unknown shell: " + shell);
    return 2;
  }
  out::writeStdout(*script);
  return 0;
}

bool installBashCompletions(const InstallPaths& paths) {
  // Step 4: the file the bash-completion package loads on demand.
  const std::string folder = paths.home + "/.local/share/bash-completion/completions";
  const std::string file = folder + "/tovi-vscode";
  createFolder(folder);
  // The optional is read without a test because "bash" is one of the names completionScript knows.
  std::string script = *completionScript(paths.commandTree(), "bash", base::kProgramName);
  bool ok = true;
  if (int err = writeWholeFile(file, script); err != 0) {
    out::printError("Failed to write completions: " + base::systemErrorText(err));
    ok = false;
  } else {
    out::printSuccess("Bash completions installed to " + out::cyan(file));
  }

  // Step 5: the loader line in .bashrc, once.
  const std::string bashrc = paths.home + "/.bashrc";
  std::string text;
  if (auto content = readWholeFile(bashrc); content && base::isValidUtf8(*content)) {
    text = std::move(*content);
  }
  // The marker line is written together with the loader line, so finding it means there is nothing
  // to add.
  if (text.find(kCompletionsMarker) != std::string::npos) return ok;
  // The leading line feed keeps the marker off the end of a last line that has no line end of its
  // own.
  int err = appendToExisting(bashrc, "\n" + std::string(kCompletionsMarker) + "\n" +
                                         std::string(kCompletionsLoaderLine) + "\n");
  if (err == ENOENT) {
    // Never created for a user who has none (a zsh user, say): the file
    // above is what bash-completion loads, so nothing failed.
    out::writeStdout(out::dim("  No .bashrc to add the loader line to; left as it is.") + "\n");
    return ok;
  }
  if (err != 0) {
    out::printError("Failed to update .bashrc: " + base::systemErrorText(err));
    return false;
  }
  out::printSuccess("Bash completions added to .bashrc");
  return ok;
}

}  // namespace tovi::installer
