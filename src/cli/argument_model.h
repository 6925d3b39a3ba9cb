// What each argument of the tree is to those who read it: how its value is
// checked (the parser, the MCP tools' schemas) and what a shell completes it
// to. One switch over ArgKind makes it (modelOf); the readers switch over
// these, so a new ArgKind is one case here, and a new way of completing one
// case per shell.
#pragma once

#include <string>
#include <vector>

#include "cli/command_tree.h"

namespace tovi::cli {

// How a value is read and checked.
enum class ValueType {
  None,      // a flag: no value
  Text,      // valid UTF-8
  Unsigned,  // readUnsigned
  Number,    // readNumber
  Position,  // readPosition: PATH:LINE:COL
};

// What a shell offers at an argument's place.
enum class Completes {
  Nothing,      // a flag: no value follows
  Fixed,        // one of `values`
  Live,         // what `command` prints, one a line (windows --ids)
  Files,        // file names: each shell's own default for free text
  Directories,  // folder names only
};

struct ArgumentModel {
  ValueType type = ValueType::Text;
  Completes completes = Completes::Files;
  std::vector<std::string> values;   // the only values accepted; empty for any
  std::vector<std::string> command;  // Live: the words after the program name
};

ArgumentModel modelOf(const Argument& a);

}  // namespace tovi::cli
