#include "commands/dispatch.h"

#include <type_traits>

#include "commands/handlers.h"
#include "installer/completions.h"
#include "installer/install.h"

namespace tovi::commands {

namespace fe = tovi::frontend;

int dispatch(fe::CommandValue command) {
  return std::visit(
      [](auto& c) -> int {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, fe::Open>)
          runOpen(c);
        else if constexpr (std::is_same_v<T, fe::Reveal>)
          runReveal(c);
        else if constexpr (std::is_same_v<T, fe::Preview>)
          runPreview(c);
        else if constexpr (std::is_same_v<T, fe::Extensions>)
          runExtensions(c);
        else if constexpr (std::is_same_v<T, fe::Claude>)
          runClaude(c);
        else if constexpr (std::is_same_v<T, fe::Mode>)
          runMode(c);
        else if constexpr (std::is_same_v<T, fe::Sidebar>)
          runSidebar(c);
        else if constexpr (std::is_same_v<T, fe::Panel>)
          runPanel(c);
        else if constexpr (std::is_same_v<T, fe::Terminal>)
          runTerminal(c);
        else if constexpr (std::is_same_v<T, fe::ActivityBar>)
          runActivityBar(c);
        else if constexpr (std::is_same_v<T, fe::Reload>)
          runReload(c);
        else if constexpr (std::is_same_v<T, fe::Command>)
          runCommand(c);
        else if constexpr (std::is_same_v<T, fe::Notify>)
          runNotify(c);
        else if constexpr (std::is_same_v<T, fe::Config>)
          runConfig(c);
        else if constexpr (std::is_same_v<T, fe::Theme>)
          runTheme(c);
        else if constexpr (std::is_same_v<T, fe::Font>)
          runFont(c);
        else if constexpr (std::is_same_v<T, fe::FontSize>)
          runFontSize(c);
        else if constexpr (std::is_same_v<T, fe::Exec>)
          return runExec(c);
        else if constexpr (std::is_same_v<T, fe::Queue>)
          runQueue(c);
        else if constexpr (std::is_same_v<T, fe::Container>)
          runContainer(c);
        else if constexpr (std::is_same_v<T, fe::Apikey>)
          runApikey(c);
        else if constexpr (std::is_same_v<T, fe::Install>)
          return installer::runInstall();
        else if constexpr (std::is_same_v<T, fe::Health>)
          runHealth(c);
        else if constexpr (std::is_same_v<T, fe::Completions>) {
          return installer::runCompletions(fe::shellName(c.shell));
        } else
          static_assert(!sizeof(T), "command without a handler");
        return 0;
      },
      command);
}

}  // namespace tovi::commands
