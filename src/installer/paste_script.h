// The browser half of the screenshot paste: a script injected inline into
// code-server's workbench page. Its source is extension/page/
// pasteInterceptor.js, embedded at build time (cmake/Extension.cmake).
// Toast texts are set with textContent only: paths and error messages come
// from outside and must never be parsed as markup.
#pragma once

#include <string_view>

namespace tovi::installer {

// Plain JavaScript, ending with a line break. It never contains "</script>".
extern const std::string_view kPasteInterceptorScript;

}  // namespace tovi::installer
