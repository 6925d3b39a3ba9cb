// The elvish script: an argument completer holding each command's
// candidates, which walks the words down the tree; after an option that
// takes a value, that value's candidates instead.
#include "base/text.h"
#include "installer/completions/walk.h"

namespace tovi::installer::completion {
namespace {

using cli::Completes;

// Candidates at `indent`, as their own line; empty when elvish offers none
// (it has no file completion of its own here).
std::string candidates(const cli::ArgumentModel& value, std::string_view program,
                       const std::string& indent) {
  std::string s;
  // The Live text calls the program through `e:`, which names an external command, and its `try`
  // turns a failing call into no candidates. In the directory glob, `nomatch-ok` does the same for
  // a pattern that matches nothing.
  switch (value.completes) {
    case Completes::Fixed:
      s += indent + "put";
      for (const auto& v : value.values) s += " " + doubledQuote(v);
      return s + "\n";
    case Completes::Live:
      s += indent + "try { e:" + std::string(program);
      for (const auto& w : value.command) s += " " + w;
      return s + " 2>/dev/null | from-lines } catch { }\n";
    case Completes::Directories:
      return indent + "put $words[-1]*[nomatch-ok][type:dir]\n";
    case Completes::Files:
    case Completes::Nothing:
      break;
  }
  return s;
}

// `$words[-1]` is the word being typed, so the option is looked for at `[-2]`. The count test
// comes first because indexing past the start of the list would raise an exception. A single name
// needs no `or` around it.
std::string isPrevious(const Option& o) {
  std::vector<std::string> tests;
  for (const auto& name : o.names()) tests.push_back("(eq $words[-2] " + doubledQuote(name) + ")");
  const std::string test =
      tests.size() == 1 ? tests.front() : "(or " + base::join(tests, " ") + ")";
  return "(and (>= (count $words) 2) " + test + ")";
}

}  // namespace

std::string elvishScript(const std::vector<Node>& nodes, std::string_view program) {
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
    // The path {a, b} under `prog` becomes the key "prog;a;b". The walk further down builds its
    // lookups with the same separator, so the two must change together.
    std::vector<std::string> key = {prog};
    key.insert(key.end(), n.path.begin(), n.path.end());
    s += "        &" + doubledQuote(base::join(key, ";")) + "= {\n";
    for (const Option& o : n.options) {
      // An option without help text is described by its value name.
      std::string help = o.help.empty() ? o.valueName : o.help;
      for (const auto& name : o.names())
        s += "            cand " + name + " " + doubledQuote(help) + "\n";
    }
    for (const Child& c : n.children) {
      s += "            cand " + c.name + " " + doubledQuote(c.about) + "\n";
    }
    for (const Positional& p : n.positionals) {
      // Fixed values go through `cand` with the value as its own description, like the other words
      // here; the remaining kinds are fetched when the block runs.
      if (p.value.completes == Completes::Fixed) {
        for (const auto& v : p.value.values)
          s += "            cand " + v + " " + doubledQuote(v) + "\n";
      } else {
        s += candidates(p.value, program, "            ");
      }
    }
    s += "        }\n";
  }
  s += "    ]\n";
  // After an option that takes a value, that value's candidates; else the tree's words.
  std::string keyword = "if";
  // The first option that has candidates opens the chain with `if`, later ones continue it with
  // `elif` on the line of the closing brace. Skipped options leave `keyword` as it is. The tests
  // look at the previous word only, not at the command reached.
  for (const Option& o : valueOptionsByName(nodes)) {
    const std::string body = candidates(o.value, program, "        ");
    if (body.empty()) continue;
    s += "    " + keyword + " " + isPrevious(o) + " {\n" + body + "    }";
    keyword = " elif";
  }
  // Without any branch there is no `else` to open, and the walk stands directly in the completer.
  // The closing brace after it depends on the same flag, which keeps the braces paired.
  const bool listing = keyword != "if";
  if (listing) s += " else {\n";
  s += "    # Walk the complete words down the tree; others leave the position alone.\n";
  s += "    var command = " + doubledQuote(prog) + "\n";
  // The slice leaves out the program name and the word still being typed.
  s += "    for word $words[1..-1] {\n";
  s += "        var next = $command';'$word\n";
  s += "        if (has-key $completions $next) {\n";
  s += "            set command = $next\n";
  s += "        }\n";
  s += "    }\n";
  // Looks up the block stored for the command reached and calls it; `command` starts as the root's
  // key, the bare program name.
  s += "    $completions[$command]\n";
  if (listing) s += "    }\n";
  s += "}\n";
  return s;
}

}  // namespace tovi::installer::completion
