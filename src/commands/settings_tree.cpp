/*
 * Builds the config, theme, font and font-size branches of the command tree, each a group with a
 * get leaf and a set leaf. A leaf joins the arguments it accepts to a function that turns the
 * parsed Values into one of the structs from settings.h. Nothing is read or changed here: the
 * functions only copy values, and the run overloads do the work later. The link between an
 * argument and its field is the name string, repeated in the declaration and in the function.
 */
#include "commands/settings_tree.h"

#include <string>
#include <vector>

namespace tovi::commands {

using namespace cli;

std::vector<CommandNode> settingsTree() {
  using K = ArgKind;
  // The name given to positional or option must be spelled exactly as in the lookup below it, for
  // example "editor_family" in both places, since the compiler can't compare the two strings.
  // Commands without arguments use plain<T> in place of a function of their own.
  return {
      group(
          "config", "Get or set any VS Code setting (applies live, no reload)",
          {
              leaf(Effect::Reads, "get", "Read a setting's effective value (plus default/global/workspace layers)",
                   {positional("key", "KEY", true,
                               "Dotted settings key, e.g. workbench.colorTheme")},
                   [](const Values& v) { return ConfigGet{v.text("key")}; }),
              leaf(Effect::Changes, "set", "Set a setting in User (Global) settings — applies live, no reload",
                   {positional("key", "KEY", true, "Dotted settings key"),
                    positional("value", "VALUE", true,
                               "Value (parsed as JSON when possible, else string)")},
                   [](const Values& v) {
                     // Key first, then value: both are strings, so swapping them would still
                     // compile and would write the key's name as the value.
                     return ConfigSet{v.text("key"), v.text("value")};
                   }),
          }),
      group("theme", "Get or set the color theme (applies live, no reload)",
            {
                leaf(Effect::Reads, "get", "Show active theme, preferred dark/light, and all available themes", {},
                     plain<ThemeGet>),
                leaf(Effect::Changes, "set", "Switch the color theme live",
                     {positional("theme", "THEME", true,
                                 "Theme id or label from 'tovi-vscode theme get'")},
                     [](const Values& v) { return ThemeSet{v.text("theme")}; }),
            }),
      group("font", "Get or set fonts (editor, terminal, chat prose/code) — applies live",
            {
                leaf(Effect::Reads, "get", "Show all font settings plus the truly rendered (resolved) families",
                     {}, plain<FontGet>),
                leaf(Effect::Changes, "set", "Set any of the font families/sizes — applies live",
                     {
                         option("editor_family", "EDITOR_FAMILY", K::Text, "editor.fontFamily"),
                         option("prose_family", "PROSE_FAMILY", K::Text,
                                "chat.fontFamily (chat prose)"),
                         option("prose_code_family", "PROSE_CODE_FAMILY", K::Text,
                                "chat.editor.fontFamily (chat code blocks)"),
                         option("editor_size", "EDITOR_SIZE", K::Number, "editor.fontSize"),
                         option("terminal_size", "TERMINAL_SIZE", K::Number,
                                "terminal.integrated.fontSize"),
                         option("prose_size", "PROSE_SIZE", K::Number, "chat.fontSize"),
                         option("prose_code_size", "PROSE_CODE_SIZE", K::Number,
                                "chat.editor.fontSize"),
                     },
                     [](const Values& v) {
                       // Filled by position in the order FontSet declares: three families, then
                       // four sizes. Within each run the types are equal, so a swap compiles and
                       // sends, say, the prose size to the terminal. The optional getters keep an
                       // option that was left out apart from one that was given, so a call with
                       // only the editor size leaves the other six fields empty.
                       return FontSet{v.optText("editor_family"),     v.optText("prose_family"),
                                      v.optText("prose_code_family"), v.optNumber("editor_size"),
                                      v.optNumber("terminal_size"),   v.optNumber("prose_size"),
                                      v.optNumber("prose_code_size")};
                     }),
            }),
      group("font-size", "Get or set font sizes only (editor, terminal, prose, prose code)",
            {
                leaf(Effect::Reads, "get", "Show the four font sizes (editor, terminal, prose, prose code)", {},
                     plain<FontSizeGet>),
                leaf(Effect::Changes, "set", "Set any of the font sizes — applies live",
                     {
                         option("editor", "EDITOR", K::Number, "editor.fontSize"),
                         option("terminal", "TERMINAL", K::Number, "terminal.integrated.fontSize"),
                         option("prose", "PROSE", K::Number, "chat.fontSize"),
                         option("prose_code", "PROSE_CODE", K::Number, "chat.editor.fontSize"),
                     },
                     [](const Values& v) {
                       // The order is editor, terminal, prose, prose code, as FontSizeSet declares
                       // it. All four have the same type, so only this order keeps a size with its
                       // setting.
                       return FontSizeSet{v.optNumber("editor"), v.optNumber("terminal"),
                                          v.optNumber("prose"), v.optNumber("prose_code")};
                     }),
            }),
  };
}

}  // namespace tovi::commands
