// config, theme, font and font-size: editor settings, applied live.
#pragma once

#include <optional>
#include <string>

#include "commands/command.h"

namespace tovi::commands {

using OptText = std::optional<std::string>;
using OptNumber = std::optional<double>;

// Carries only the key; the effective value and its layers are looked up when run is called.
struct ConfigGet {
  std::string key;
  bool operator==(const ConfigGet&) const = default;
};
struct ConfigSet {
  std::string key;
  // Raw text as typed: the builder in settings_tree.cpp passes it on without parsing it as JSON or
  // checking it.
  std::string value;
  bool operator==(const ConfigSet&) const = default;
};
struct ThemeGet {
  bool operator==(const ThemeGet&) const = default;
};
struct ThemeSet {
  std::string theme;
  bool operator==(const ThemeSet&) const = default;
};
struct FontGet {
  bool operator==(const FontGet&) const = default;
};
struct FontSet {
  // An empty optional means the option was not given, which differs from an empty text or a size
  // of 0. settings_tree.cpp fills these members by position, so their order is part of the
  // contract.
  OptText editorFamily{}, proseFamily{}, proseCodeFamily{};
  OptNumber editorSize{}, terminalSize{}, proseSize{}, proseCodeSize{};
  bool operator==(const FontSet&) const = default;
};
struct FontSizeGet {
  bool operator==(const FontSizeGet&) const = default;
};
struct FontSizeSet {
  // The same four sizes as in FontSet under shorter names, also filled by position. Doubles allow
  // fractional sizes such as 13.5.
  OptNumber editor{}, terminal{}, prose{}, proseCode{};
  bool operator==(const FontSizeSet&) const = default;
};

// The overload is picked by the command's type, so a new settings struct needs its own run here
// and a place in SettingsCommands.
int run(const ConfigGet& c, Context& ctx);
int run(const ConfigSet& c, Context& ctx);
int run(const ThemeGet& c, Context& ctx);
int run(const ThemeSet& c, Context& ctx);
int run(const FontGet& c, Context& ctx);
int run(const FontSet& c, Context& ctx);
int run(const FontSizeGet& c, Context& ctx);
int run(const FontSizeSet& c, Context& ctx);

using SettingsCommands = CommandList<ConfigGet, ConfigSet, ThemeGet, ThemeSet, FontGet, FontSet,
                                     FontSizeGet, FontSizeSet>;

}  // namespace tovi::commands
