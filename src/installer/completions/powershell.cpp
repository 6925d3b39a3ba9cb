// The PowerShell script: a native argument completer that walks the words
// down the tree and offers the words of the command it reached; after an
// option that takes a value, that value's candidates instead.
#include "base/text.h"
#include "installer/completions/walk.h"

namespace tovi::installer::completion {
namespace {

using cli::Completes;

// A pipeline of the value's candidate texts; empty when PowerShell's own
// completion (file names) should take over.
std::string valueTexts(const cli::ArgumentModel& value, std::string_view program) {
  std::string s;
  // The Live text needs the `&` operator, because PowerShell would otherwise take the quoted
  // program name as a plain string and run nothing. The directory text filters PowerShell's own
  // file completion down to containers and passes on only their texts.
  switch (value.completes) {
    case Completes::Fixed:
      for (const auto& v : value.values) s += (s.empty() ? "" : ", ") + doubledQuote(v);
      return "@(" + s + ")";
    case Completes::Live:
      s = "& " + doubledQuote(program);
      for (const auto& w : value.command) s += " " + doubledQuote(w);
      return s + " 2>$null";
    case Completes::Directories:
      return "[CompletionCompleters]::CompleteFilename($wordToComplete) | Where-Object { "
             "$_.ResultType -eq [CompletionResultType]::ProviderContainer } | ForEach-Object { "
             "$_.CompletionText }";
    case Completes::Files:
    case Completes::Nothing:
      break;
  }
  return s;
}

}  // namespace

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
    std::vector<std::string> key = {prog};
    key.insert(key.end(), n.path.begin(), n.path.end());
    // The table serves as a set: only its keys are consulted, to tell whether a word leads to a
    // known command.
    s += "        " + doubledQuote(base::join(key, ";")) + " = $true\n";
  }
  s += "    }\n";
  s += "    # Walk the complete words down the tree; others leave the position alone.\n";
  s += "    $command = " + doubledQuote(prog) + "\n";
  s += "    $previous = ''\n";
  s += "    $elements = $commandAst.CommandElements\n";
  s += "    for ($i = 1; $i -lt $elements.Count; $i++) {\n";
  s += "        $element = $elements[$i]\n";
  // The two breaks keep the word being completed out of the walk. With `prog a b` and the cursor
  // right behind `b` at offset 8, `b` ends at 8 and equals the word to complete, so the loop stops
  // with `a` as the previous word.
  s += "        if ($element.Extent.StartOffset -ge $cursorPosition) { break }\n";
  s += "        if ($element.Extent.EndOffset -ge $cursorPosition -and $element.Extent.Text -eq "
       "$wordToComplete) { break }\n";
  s += "        $next = $command + ';' + $element.Extent.Text\n";
  s += "        if ($paths.ContainsKey($next)) { $command = $next }\n";
  // Set for every word passed, also for those that do not move the command, since an option name
  // is what the tests below look for.
  s += "        $previous = $element.Extent.Text\n";
  s += "    }\n\n";
  for (const Option& o : valueOptionsByName(nodes)) {
    const std::string texts = valueTexts(o.value, program);
    // An option without candidate texts gets no block, so after it the script goes on to the words
    // of the command reached.
    if (texts.empty()) continue;
    std::vector<std::string> tests;
    for (const auto& name : o.names()) tests.push_back("$previous -eq " + doubledQuote(name));
    s += "    if (" + base::join(tests, " -or ") + ") {\n";
    // The candidates arrive unfiltered, so the typed prefix is applied here; the `return` that
    // follows keeps the command's words from being added to them.
    s += "        " + texts +
         " | Where-Object { $_ -like \"$wordToComplete*\" } | ForEach-Object {\n";
    s +=
        "            [CompletionResult]::new($_, $_, [CompletionResultType]::ParameterValue, $_)\n";
    s += "        }\n";
    s += "        return\n";
    s += "    }\n";
  }
  // `@( )` gathers the results into an array whether the switch yields none, one or several.
  s += "    $completions = @(switch ($command) {\n";
  for (const Node& n : nodes) {
    std::vector<std::string> key = {prog};
    key.insert(key.end(), n.path.begin(), n.path.end());
    s += "        " + doubledQuote(base::join(key, ";")) + " {\n";
    // An empty tip is replaced by the text itself, because the `CompletionResult` constructor
    // rejects an empty tooltip.
    auto result = [&](const std::string& text, const std::string& type, const std::string& tip) {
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
      // Fixed values are written out as ready results; other kinds become a pipeline that runs
      // when this arm is reached, and nothing is written for a kind without texts.
      if (p.value.completes == Completes::Fixed) {
        for (const auto& v : p.value.values) result(v, "ParameterValue", v);
        continue;
      }
      if (std::string texts = valueTexts(p.value, program); !texts.empty()) {
        s += "            " + texts +
             " | ForEach-Object { [CompletionResult]::new($_, $_, "
             "[CompletionResultType]::ParameterValue, $_) }\n";
      }
    }
    // A PowerShell switch goes on testing later arms after a match, so the arm ends it explicitly.
    s += "            break\n";
    s += "        }\n";
  }
  s += "    })\n\n";
  // The prefix filter for options, children and positionals alike; the arms above emit their
  // results without looking at the typed word.
  s += "    $completions.Where{ $_.CompletionText -like \"$wordToComplete*\" }\n";
  s += "}\n";
  return s;
}

}  // namespace tovi::installer::completion
