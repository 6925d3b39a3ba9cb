#include "installer/workbench.h"

#include <unistd.h>

#include <cerrno>

#include "base/output.h"
#include "base/system_error.h"
#include "base/text.h"
#include "base/utf8.h"
#include "installer/install.h"
#include "installer/paste_script.h"
#include "installer/system.h"

namespace tovi::installer {
namespace {

constexpr std::string_view kOldTag = "PASTE_SCREENSHOT";
constexpr std::string_view kOldLine1 = "<!-- PASTE_SCREENSHOT -->\n";
constexpr std::string_view kOldLine2 =
    "<script src=\"/proxy/8870/paste-screenshot.js\" defer></script>\n";
constexpr std::string_view kLegacyText = "[tovi-vscode] Screenshot bridge failed to load";
constexpr std::string_view kLegacyMarker = "<!-- tovi-vscode-screenshot -->";
constexpr std::string_view kScriptOpen = "<script>";
constexpr std::string_view kScriptClose = "</script>";
constexpr std::string_view kHtmlClose = "</html>";

void eraseAll(std::string& text, std::string_view what) {
  // The search resumes at the erase position, so copies that stood back to back are all found.
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos)) {
    text.erase(pos, what.size());
  }
}

// Last occurrence of `what` that begins strictly before `limit`.
std::size_t findBefore(const std::string& text, std::string_view what, std::size_t limit) {
  // With a limit of 0, limit - 1 would wrap around to npos and rfind would search the whole text.
  if (limit == 0) return std::string::npos;
  return text.rfind(what, limit - 1);
}

// Finds the bridge by its error text, ends the cut after the next closing script tag and its
// newline, then works backwards for the start. Returns false with the page unchanged when the text
// or the closing tag is missing.
bool removeLegacyBridge(std::string& page) {
  std::size_t i = page.find(kLegacyText);
  if (i == std::string::npos) return false;
  std::size_t j = page.find(kScriptClose, i);
  if (j == std::string::npos) return false;
  std::size_t end = j + kScriptClose.size();
  if (end < page.size() && page[end] == '\n') ++end;

  std::size_t start = 0;
  std::size_t k = page.find(kLegacyMarker);
  // A marker after the bridge text would make the cut run backwards; only a
  // marker in front of it starts the cut.
  if (k != std::string::npos && k <= i) {
    // The newline in front of the marker goes too: a marker at 50 with a newline at 49 starts the
    // cut at 49.
    start = (k > 0 && page[k - 1] == '\n') ? k - 1 : k;
  } else {
    // Without a marker the cut also takes the script element before the bridge's own. With closing
    // tags at 100 and 300 and the bridge's opening tag at 310, q is 300, r is 100 and the cut
    // starts at 109, just after the first of them.
    std::size_t p = findBefore(page, kScriptOpen, i);
    if (p == std::string::npos) p = i;
    std::size_t q = findBefore(page, kScriptClose, p);
    if (q == std::string::npos) q = p >= kScriptClose.size() ? p - kScriptClose.size() : 0;
    std::size_t r = findBefore(page, kScriptClose, q);
    start = r == std::string::npos ? 0 : r + kScriptClose.size();
  }
  page.erase(start, end - start);
  return true;
}

}  // namespace

std::string pasteBlock(std::string_view script) {
  std::string block;
  block.append("\n").append(kPasteMarker).append("\n<script>\n");
  block.append(script).append("\n</script>\n");
  return block;
}

PagePatch patchWorkbenchPage(std::string page, std::string_view script) {
  PagePatch patch;
  if (page.find(kOldTag) != std::string::npos) {
    eraseAll(page, kOldLine1);
    eraseAll(page, kOldLine2);
    patch.removedOldInjection = true;
  }
  patch.removedLegacyBridge = removeLegacyBridge(page);
  bool changed = patch.removedOldInjection || patch.removedLegacyBridge;

  const std::string block = pasteBlock(script);
  if (std::size_t m = page.find(kPasteMarker); m != std::string::npos) {
    std::size_t close = page.find(kScriptClose, m + kPasteMarker.size());
    if (close != std::string::npos) {
      std::size_t e = close + kScriptClose.size();
      if (e < page.size() && page[e] == '\n') ++e;
      if (std::string_view(page).substr(m, e - m).find(base::trim(script)) ==
          std::string_view::npos) {
        page.replace(m, e - m, block);
        changed = true;
      }
    } else {
      patch.noPlace = true;
    }
    patch.write = changed;
  } else if (std::size_t h = page.rfind(kHtmlClose); h != std::string::npos) {
    page.replace(h, std::string::npos, block + std::string(kHtmlClose));
    patch.write = true;
  } else {
    patch.write = true;
    patch.noPlace = true;
  }
  patch.page = std::move(page);
  return patch;
}

void removeLegacyScriptFile(const InstallPaths& paths) {
  ::unlink((paths.home + "/.local/share/tovi-vscode/screenshot.js").c_str());
}

bool injectBrowserScripts(const InstallPaths& paths) {
  auto original = readWholeFile(paths.workbenchHtml);
  std::string reason;
  if (!original) {
    reason = base::systemErrorText(errno);
  } else if (!base::isValidUtf8(*original)) {
    reason = "stream did not contain valid UTF-8";
  }
  if (!reason.empty()) {
    out::printError("Could not read workbench.html: " + reason);
    out::printHint("code-server may have been updated; the screenshot paste needs this page (" +
                   paths.workbenchHtml + ").");
    return false;
  }

  PagePatch patch = patchWorkbenchPage(std::move(*original), kPasteInterceptorScript);
  if (patch.removedOldInjection)
    out::printSuccess("Removed old morvane paste-screenshot injection.");
  if (patch.removedLegacyBridge) out::printSuccess("Removed legacy html2canvas screenshot bridge.");
  if (patch.noPlace) {
    // An OK here would promise a screenshot paste the page does not have.
    out::printError(
        "workbench.html has no place for the paste script (no </html>, or its marker without "
        "</script>): nothing was injected");
    out::printHint("code-server may have been updated; the screenshot paste needs this page (" +
                   paths.workbenchHtml + ").");
    return false;
  }
  if (!patch.write) {
    out::printSuccess("Browser scripts already up to date.");
    return true;
  }

  StagingFile staged;
  if (int err = staged.create(paths.tempDir, "tovi-vscode-workbench.html", patch.page); err != 0) {
    out::printError("Failed to write temp file: " + base::systemErrorText(err));
    return false;
  }
  ChildResult cp = runCaptured(paths.sudo, {"cp", staged.path(), paths.workbenchHtml});
  if (cp.startError != 0) {
    out::printError("Could not run sudo: " + base::systemErrorText(cp.startError));
    return false;
  }
  if (!cp.exitedZero) {
    out::printError("sudo cp failed: " + base::toValidUtf8(cp.err));
    return false;
  }
  out::printSuccess("Browser scripts updated in " + out::cyan("workbench.html"));
  return true;
}

}  // namespace tovi::installer
