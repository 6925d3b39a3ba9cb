/*
 * Sends the extensions commands to the editor and prints the outcome. Search, install and update
 * post a JSON body and print a success line, while list and status print the JSON they get back.
 * Each handler returns 0 once its request call has returned.
 */
#include "commands/extensions.h"

#include "base/output.h"
#include "commands/common.h"

namespace tovi::commands {

namespace route = bridge::route;
using out::cyan;
using out::dim;
using out::yellow;

int run(const ExtensionsSearch& c, Context& ctx) {
  postOrFail(ctx, route::kExtensionsSearch, json{{"query", c.query}});
  out::printSuccess("Opened Extensions sidebar with search " + yellow("\"" + c.query + "\"") + ".");
  return 0;
}

int run(const ExtensionsInstall& c, Context& ctx) {
  postOrFail(ctx, route::kExtensionsInstall, json{{"id", c.id}});
  out::printSuccess("Installing extension " + cyan(c.id) + ".");
  return 0;
}

int run(const ExtensionsList& c, Context& ctx) {
  std::string path(route::kExtensions);
  if (c.all) path += "?all=1";
  out::printJson(getOrFail(ctx, path));
  return 0;
}

int run(const ExtensionsStatus& c, Context& ctx) {
  // The id becomes part of a query string, where a raw `&` or `#` would end its value early.
  std::string path = std::string(route::kExtensions) + "?id=" + queryEscape(c.id);
  if (c.latest) path += "&latest=1";
  out::printJson(getOrFail(ctx, path));
  return 0;
}

int run(const ExtensionsUpdate& c, Context& ctx) {
  // Starts as an object so that a call without an id sends `{}` and not null.
  json body = json::object();
  if (c.id) body["id"] = *c.id;
  json answer = postOrFail(ctx, route::kExtensionsUpdate, body);
  const std::string note = stringMember(answer, "note").value_or("update requested");
  if (c.id) {
    out::printSuccess("Update requested for " + cyan(*c.id) + ". " + dim(note));
  } else {
    out::printSuccess("Update-all requested. " + dim(note));
  }
  return 0;
}

}  // namespace tovi::commands
