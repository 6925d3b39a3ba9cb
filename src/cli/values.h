// The values the parser collected for one leaf command, as its tree entry's
// factory reads them (command_tree.cpp).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovi::cli {

// A value the parser let through but the factory cannot use; the parser
// reports it as a usage error.
struct ConversionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Decimal digits only, 0 to 18446744073709551615.
std::optional<std::uint64_t> readUnsigned(std::string_view text);
// What strtod reads, the whole text (14, 13.5, 1e1, inf, nan).
std::optional<double> readNumber(const std::string& text);

// PATH:LINE:COL, read from the right since a path may hold colons; throws
// ConversionError naming what is wrong.
struct PositionParts {
  std::string path;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
};
PositionParts readPosition(const std::string& text);

// A factory read an id its leaf does not declare: a fault of the tree, not of
// the command line, so the parser lets it through instead of calling it a
// usage error.
struct UndeclaredArgument : std::logic_error {
  using std::logic_error::logic_error;
};

// Keyed by argument id ("editor_family"). Defaults are already filled in.
// Every accessor throws UndeclaredArgument for an id outside `declared`, so a
// misspelt id fails the first test that parses the leaf instead of reading as
// absent.
class Values {
 public:
  Values(std::set<std::string> declared, std::map<std::string, std::string> text,
         std::set<std::string> flags, std::map<std::string, std::vector<std::string>> lists = {})
      : declared_(std::move(declared)),
        text_(std::move(text)),
        flags_(std::move(flags)),
        lists_(std::move(lists)) {}

  std::optional<std::string> optText(const std::string& id) const;
  std::string text(const std::string& id) const;
  bool flag(const std::string& id) const;
  std::optional<std::uint64_t> optUnsigned(const std::string& id) const;
  std::uint64_t unsignedValue(const std::string& id) const;
  std::optional<double> optNumber(const std::string& id) const;
  // Every word of a positional that takes many, in order; empty when none.
  std::vector<std::string> list(const std::string& id) const;

 private:
  void checkDeclared(const std::string& id) const;

  std::set<std::string> declared_;
  std::map<std::string, std::string> text_;
  std::set<std::string> flags_;
  std::map<std::string, std::vector<std::string>> lists_;
};

}  // namespace tovi::cli
