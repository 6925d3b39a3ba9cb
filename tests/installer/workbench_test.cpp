// The workbench page edit as text in, text out, and the interceptor script's
// own shape.
#include <gtest/gtest.h>

#include <cstdlib>

#include "helpers.h"
#include "installer/paste_script.h"
#include "installer/workbench.h"

namespace tovi::installer::testing {
namespace {

const std::string kScript = "// v2\nrun();\n";
// The script goes in whole, with its own final line break, and the block adds another, hence the
// empty line before the closing tag. The block also starts and ends with a line break, which
// explains the empty lines in the expected pages.
const std::string kBlock =
    "\n<!-- tovi-vscode-paste-screenshot -->\n<script>\n// v2\nrun();\n\n</script>\n";

// The two removal flags default to false, so a row names them only when something old is taken
// out; a row for the legacy bridge must spell out the first as false.
struct PageCase {
  std::string name;
  std::string page;
  std::string expected;
  bool write;
  bool removedOld = false;
  bool removedLegacy = false;
};

// A page with no place for the block is said to be so: install reports it,
// never an OK over a page without the script.
TEST(WorkbenchPage, NoPlaceForTheBlockIsNoticed) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"<html><body></body></html>", false},
      {"<html>" + kBlock + "</html>", false},
      {"<body>no closing tag", true},
      {"<html><!-- tovi-vscode-paste-screenshot --></html>", true},
  };
  for (const auto& [page, noPlace] : cases) {
    EXPECT_EQ(patchWorkbenchPage(page, kPasteInterceptorScript).noPlace, noPlace) << page;
  }
}

TEST(WorkbenchPage, RemovalAndReplacementRules) {
  const std::string oldLines =
      "<!-- PASTE_SCREENSHOT -->\n<script src=\"/proxy/8870/paste-screenshot.js\" "
      "defer></script>\n";
  // The flag after the expected page is not the same as "the page changed": a page with neither
  // </html> nor marker comes back identical, yet with write set. In the legacy rows the a.js
  // element guards the cut: it must survive while the two script elements after it go, along with
  // the line breaks around them.
  const std::vector<PageCase> cases = {
      {"fresh page gets the block before </html>, losing the final line break",
       "<html><body></body>\n</html>\n", "<html><body></body>\n" + kBlock + "</html>", true},
      {"the last </html> is the one used", "<p>&lt;/html&gt; </html> x</html>\n",
       "<p>&lt;/html&gt; </html> x" + kBlock + "</html>", true},
      {"current block: nothing to write", "<html>" + kBlock + "</html>",
       "<html>" + kBlock + "</html>", false},
      {"current block with other white space around the script still counts",
       "<html>\n<!-- tovi-vscode-paste-screenshot -->\n<script>\n\n// v2\nrun();</script></html>",
       "<html>\n<!-- tovi-vscode-paste-screenshot -->\n<script>\n\n// v2\nrun();</script></html>",
       false},
      {"older block is replaced, one more empty line before the marker",
       "<html>\n<!-- tovi-vscode-paste-screenshot -->\n<script>\n// v1\n</script>\n</html>",
       "<html>\n" + kBlock + "</html>", true},
      {"marker without a closing tag is left alone",
       "<html><!-- tovi-vscode-paste-screenshot --></html>",
       "<html><!-- tovi-vscode-paste-screenshot --></html>", false},
      {"old injection removed even when the block is current",
       "<html>\n" + oldLines + kBlock + "</html>", "<html>\n" + kBlock + "</html>", true, true},
      {"every copy of the old lines goes", oldLines + "<html>" + oldLines + "</html>",
       "<html>" + kBlock + "</html>", true, true},
      {"the tag alone inside other text still counts as the old injection",
       "<html><!-- see PASTE_SCREENSHOT docs -->" + kBlock + "</html>",
       "<html><!-- see PASTE_SCREENSHOT docs -->" + kBlock + "</html>", true, true},
      {"legacy bridge with its marker",
       "<script src=\"a.js\"></script>\n<!-- tovi-vscode-screenshot -->\n"
       "<script src=\"html2canvas.js\"></script>\n"
       "<script>\nconsole.error('[tovi-vscode] Screenshot bridge failed to "
       "load');\n</script>\n</html>",
       "<script src=\"a.js\"></script>" + kBlock + "</html>", true, false, true},
      {"legacy bridge without marker: walks back over both script elements",
       "<script src=\"a.js\"></script>\n<script src=\"html2canvas.js\"></script>\n"
       "<script>\nconsole.error('[tovi-vscode] Screenshot bridge failed to "
       "load');\n</script>\n</html>",
       "<script src=\"a.js\"></script>" + kBlock + "</html>", true, false, true},
      {"legacy text at the start of the page",
       "[tovi-vscode] Screenshot bridge failed to load</script></html>", kBlock + "</html>", true,
       false, true},
      {"legacy marker after the bridge text does not make the cut run backwards",
       "<script src=\"a.js\"></script>\n<script src=\"h.js\"></script>\n"
       "<script>[tovi-vscode] Screenshot bridge failed to load</script>\n"
       "<!-- tovi-vscode-screenshot --></html>",
       "<script src=\"a.js\"></script><!-- tovi-vscode-screenshot -->" + kBlock + "</html>", true,
       false, true},
      {"legacy text without a closing tag is left",
       "[tovi-vscode] Screenshot bridge failed to load</html>",
       "[tovi-vscode] Screenshot bridge failed to load" + kBlock + "</html>", true},
      {"no </html> and no marker: written back as it is", "<body>", "<body>", true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each row starts from its own page text, so rows do not depend on one another or on their
    // order.
    PagePatch p = patchWorkbenchPage(tc.page, kScript);
    EXPECT_EQ(p.page, tc.expected);
    EXPECT_EQ(p.write, tc.write);
    // The flags are checked apart from the page, since the row with the bare tag in a comment
    // expects removedOldInjection although its text stays as it was.
    EXPECT_EQ(p.removedOldInjection, tc.removedOld);
    EXPECT_EQ(p.removedLegacyBridge, tc.removedLegacy);
  }
}

// Replacing an older block leaves one more empty line each time, so a block that is already
// current has to be recognized. The second call gets the first one's output, and must both decline
// to write and return the same text.
TEST(WorkbenchPage, RepeatedUpdatesOfTheSameVersionDoNotGrowThePage) {
  PagePatch first = patchWorkbenchPage("<html></html>\n", kPasteInterceptorScript);
  PagePatch second = patchWorkbenchPage(first.page, kPasteInterceptorScript);
  EXPECT_TRUE(first.write);
  EXPECT_FALSE(second.write);
  EXPECT_EQ(second.page, first.page);
}

TEST(PasteInterceptorScript, ShapeFitsAnInlineScriptElement) {
  const std::string script(kPasteInterceptorScript);
  // Three opening comment lines naming it, a final line break, and nothing
  // that would end the surrounding element early.
  std::size_t third = 0;
  // third is the offset where the current line starts; each round checks its first three
  // characters and then steps past the next line break.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(script.compare(third, 3, "// "), 0) << "line " << i;
    third = script.find('\n', third) + 1;
  }
  // Only the text up to the first line break is searched, so the name has to stand on the very
  // first line.
  EXPECT_NE(script.substr(0, script.find('\n')).find("tovi-vscode paste-screenshot interceptor"),
            std::string::npos);
  EXPECT_EQ(script.back(), '\n');
  // An HTML parser ends the element at this text even inside a JavaScript string or comment, so it
  // may not appear anywhere in the script.
  EXPECT_EQ(script.find("</script"), std::string::npos);
  // Toasts carry outside text (paths, error messages): never as markup.
  EXPECT_EQ(script.find("innerHTML"), std::string::npos);
  EXPECT_EQ(script.find("insertAdjacentHTML"), std::string::npos);
  EXPECT_NE(script.find("textContent"), std::string::npos);
  // These are matched as exact source text, including the single quotes around the two paths, so
  // changing the quote style or a message's wording in the script fails here.
  for (const char* piece :
       {"__paste_screenshot_loaded", "'/proxy/8821'", "'/paste-screenshot'", "__ps-toast",
        "xterm-helper-textarea", "[tovi-vscode] Paste screenshot interceptor loaded",
        "[tovi-vscode] Paste screenshot failed:", "Screenshot pasted: ", "Upload failed: "}) {
    EXPECT_NE(script.find(piece), std::string::npos) << piece;
  }
}

TEST(PasteInterceptorScript, IsValidJavaScript) {
  tovi::testing::TempDir dir;
  auto file = dir.write("interceptor.js", std::string(kPasteInterceptorScript));
  // With --check node only parses the file, so the browser objects the script may use need not
  // exist.
  std::string cmd = "node --check '" + file.string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
}  // namespace tovi::installer::testing
