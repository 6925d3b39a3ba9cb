// Puts the paste interceptor into code-server's workbench page, replacing
// older forms of injected code.
#pragma once

#include <string>
#include <string_view>

namespace tovi::installer {

struct InstallPaths;

inline constexpr std::string_view kPasteMarker = "<!-- tovi-vscode-paste-screenshot -->";

struct PagePatch {
  std::string page;
  bool removedOldInjection = false;
  bool removedLegacyBridge = false;
  bool write = false;  // false: the page already holds the current block
  // Nowhere to put the block (no </html>, or our marker without its
  // </script>): the page holds no current script, whatever `write` says.
  bool noPlace = false;
};

// The paste block as inserted into the page.
std::string pasteBlock(std::string_view script);

// The page edit as pure text work; `script` is the interceptor text.
PagePatch patchWorkbenchPage(std::string page, std::string_view script);

// Step 6: deletes the legacy screenshot script file, silently.
void removeLegacyScriptFile(const InstallPaths& paths);

// Step 7: reads, patches and writes back the page through sudo cp. False
// when the page could not be read or written (its error line is printed).
bool injectBrowserScripts(const InstallPaths& paths);

}  // namespace tovi::installer
