/*
 * Routes a parsed command, held in a variant, to its handler and returns the exit status.
 * std::visit needs the same result type from each branch, so returnsZero wraps the handlers that
 * return nothing, while exec, install and completions pass on a status of their own. A wrapped
 * handler therefore cannot report failure by returning: a plain return counts as 0.
 */
#include "commands/dispatch.h"

#include "commands/handlers.h"
#include "installer/completions.h"
#include "installer/install.h"

namespace tovi::commands {

namespace fe = tovi::cli;

namespace {

// One call per command; a command without a handler does not compile.
template <class... Fs>
struct Handlers : Fs... {
  using Fs::operator()...;
};
// Lets dispatch write Handlers{...} without naming the lambdas' types, which have no names to
// write.
template <class... Fs>
Handlers(Fs...) -> Handlers<Fs...>;

// The handler is a template argument, so the lambda captures nothing. Its parameter type C is what
// makes overload resolution choose it for that alternative of the variant.
template <class C, void (*run)(const C&)>
auto returnsZero() {
  return [](const C& c) {
    run(c);
    return 0;
  };
}

}  // namespace

int dispatch(fe::CommandValue command) {
  return std::visit(Handlers{
                        returnsZero<fe::Open, runOpen>(),
                        returnsZero<fe::Reveal, runReveal>(),
                        returnsZero<fe::Preview, runPreview>(),
                        returnsZero<fe::Extensions, runExtensions>(),
                        returnsZero<fe::Claude, runClaude>(),
                        returnsZero<fe::Mode, runMode>(),
                        returnsZero<fe::Sidebar, runSidebar>(),
                        returnsZero<fe::Panel, runPanel>(),
                        returnsZero<fe::Terminal, runTerminal>(),
                        returnsZero<fe::ActivityBar, runActivityBar>(),
                        returnsZero<fe::Reload, runReload>(),
                        returnsZero<fe::Command, runCommand>(),
                        returnsZero<fe::Notify, runNotify>(),
                        returnsZero<fe::Config, runConfig>(),
                        returnsZero<fe::Theme, runTheme>(),
                        returnsZero<fe::Font, runFont>(),
                        returnsZero<fe::FontSize, runFontSize>(),
                        [](const fe::Exec& c) { return runExec(c); },
                        returnsZero<fe::Queue, runQueue>(),
                        returnsZero<fe::Container, runContainer>(),
                        returnsZero<fe::Apikey, runApikey>(),
                        [](const fe::Install&) { return installer::runInstall(); },
                        returnsZero<fe::Health, runHealth>(),
                        [](const fe::Completions& c) {
                          // The shell is held as a parsed choice; the installer is given its name.
                          return installer::runCompletions(fe::shellName(c.shell));
                        },
                    },
                    command);
}

}  // namespace tovi::commands
