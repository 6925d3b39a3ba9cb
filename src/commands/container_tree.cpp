/*
 * Declares the container command and the apikey group with status and set, each leaf making the
 * option struct that its handler takes.
 */
#include "commands/container_tree.h"

#include <string>
#include <vector>

namespace tovi::commands {

using namespace cli;

std::vector<CommandNode> containerTree() {
  return {
      leaf(Effect::Reads, "container", "Show container identity: qd/qw, OS, kernel, key env vars", {},
           plain<Container>),
      group(
          "apikey", "Query or refresh the container's Tovi api key (/var/run/tovi/api-key)",
          {
              leaf(Effect::Reads, "status", "Check the key file: exists, size, age, fingerprint", {},
                   plain<ApikeyStatus>),
              leaf(Effect::Changes, "set", "Write a fresh key (from arg or --stdin) after a frontend login refresh",
                   {positional("value", "VALUE", false, "The new key value (omit with --stdin)"),
                    flag("stdin", "Read the key from stdin instead")},
                   [](const Values& v) {
                     // Giving both sources, or neither, is accepted here. The handler prefers
                     // standard input, and refuses when the key turns out empty.
                     return ApikeySet{v.optText("value"), v.flag("stdin")};
                   }),
          }),
  };
}

}  // namespace tovi::commands
