/*
 * Builds the `completions` leaf, whose builder turns the parsed shell word into a Completions
 * value and passes along the source of the whole tree for the script.
 */
#include "installer/completions_tree.h"

namespace tovi::installer {

using namespace cli;

std::vector<CommandNode> completionsTree(TreeSource commandTree) {
  using K = ArgKind;
  return {
      leaf(Effect::Local, "completions", "Generate shell completions (bash, zsh, fish, elvish, powershell)",
           {positional("shell", "SHELL", true, "Shell type", K::Shell)},
           [commandTree](const Values& v) {
             return Completions{shellNamed(v.text("shell")), commandTree};
           }),
  };
}

}  // namespace tovi::installer
