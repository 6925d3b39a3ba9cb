// The MCP tools, made from the command tree's leaves: their definitions
// (schemas and hints), the command line a call's arguments make, and the
// result a finished command makes.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/command_tree.h"

namespace tovi::mcp {

enum class ToolOutput {
  Text,      // the text the command prints
  Json,      // run with --json; its JSON is the structured result
  Streamed,  // output streamed as progress; the result has the exit code
};

struct Tool {
  std::string name;                 // "config_get"
  std::vector<std::string> words;   // "config", "get"
  std::vector<cli::Argument> arguments;  // those a call may give (no --json)
  ToolOutput output = ToolOutput::Text;
  // A `path` positional: a text result names the path the command printed.
  bool takesPath = false;
  // The leaf only reads (Effect::Reads) and prints one answer: the server
  // runs it in its own process, on a thread of the call's own.
  bool inProcess = false;
  nlohmann::json definition;        // what tools/list shows
};

// One tool per leaf that reaches the editor, in the tree's listing order.
std::vector<Tool> toolsFromTree(const cli::CommandNode& root);

// Arguments that do not fit the tool's input schema; the message names the
// argument.
struct BadArguments : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// The command line (without the program's name) for a call; throws
// BadArguments. `arguments` may be null (none given).
std::vector<std::string> commandLineFor(const Tool& tool, const nlohmann::json& arguments);

// What a finished command left behind. Streams are kept whole up to a cap
// and then as their tail; `cut` says bytes were dropped.
struct Finished {
  int status = 0;
  std::string out;
  std::string err;
  bool outCut = false;
  bool errCut = false;
};

// The CallToolResult: isError when the status is not 0. Every result with
// structured content says the same in its `ok`, and carries `exitCode`.
nlohmann::json toolResult(const Tool& tool, const Finished& finished);

// Text for a person or model: valid UTF-8, without the program's colours.
std::string plainText(std::string_view bytes);

}  // namespace tovi::mcp
