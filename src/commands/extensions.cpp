// extensions: search, install, list, status, update.
#include <string>
#include <type_traits>

#include "commands/common.h"
#include "commands/handlers.h"
#include "base/output.h"

namespace tovi::commands {

namespace fe = tovi::cli;
using out::cyan;
using out::dim;
using out::yellow;

void runExtensions(const fe::Extensions& c) {
  std::visit(
      [](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, fe::ExtensionsSearch>) {
          postOrFail("/extensions/search", json{{"query", e.query}});
          out::printSuccess("Opened Extensions sidebar with search " +
                            yellow("\"" + e.query + "\"") + ".");
        } else if constexpr (std::is_same_v<T, fe::ExtensionsInstall>) {
          postOrFail("/extensions/install", json{{"id", e.id}});
          out::printSuccess("Installing extension " + cyan(e.id) + ".");
        } else if constexpr (std::is_same_v<T, fe::ExtensionsList>) {
          out::printJson(getOrFail(e.all ? "/extensions?all=1" : "/extensions"));
        } else if constexpr (std::is_same_v<T, fe::ExtensionsStatus>) {
          std::string path = "/extensions?id=" + queryEscape(e.id);
          if (e.latest) path += "&latest=1";
          out::printJson(getOrFail(path));
        } else {
          static_assert(std::is_same_v<T, fe::ExtensionsUpdate>);
          json body = json::object();
          if (e.id) body["id"] = *e.id;
          json answer = postOrFail("/extensions/update", body);
          const std::string note = stringMember(answer, "note").value_or("update requested");
          if (e.id) {
            out::printSuccess("Update requested for " + cyan(*e.id) + ". " + dim(note));
          } else {
            out::printSuccess("Update-all requested. " + dim(note));
          }
        }
      },
      c.sub);
}


}  // namespace tovi::commands
