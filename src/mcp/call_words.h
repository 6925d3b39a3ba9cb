// How a forked tool call's command line reaches the program it execs: in a
// memory file on descriptor 3, not in argv, which every user of the machine
// can read in /proc (an API key given to apikey_set would be shown there),
// and which the kernel limits to 128 KiB a word.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovi::mcp {

// The whole argv of such a child: the program, then this.
inline constexpr std::string_view kCallWordsArg = "--mcp-call-words-on-fd-3";
inline constexpr int kCallWordsFd = 3;

// A new memory file holding the words, each ended by a NUL, read from its
// start; -1 with errno set when it cannot be made. Words hold no NUL (the
// tools refuse one).
int callWordsFile(const std::vector<std::string>& words);

// The words of descriptor 3, which is closed; nothing when it cannot be
// read or does not end with a NUL.
std::optional<std::vector<std::string>> readCallWords();

}  // namespace tovi::mcp
