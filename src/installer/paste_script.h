// The browser half of the screenshot paste: a script injected inline into
// code-server's workbench page.
#pragma once

#include <string_view>

namespace tovi::installer {

// Plain JavaScript, ending with a line break. It never contains "</script>".
extern const std::string_view PASTE_INTERCEPTOR_SCRIPT;

}  // namespace tovi::installer
