/*
 * Builds the `install` leaf, which declares no arguments and yields an Install carrying the source
 * of the whole tree.
 */
#include "installer/install_tree.h"

namespace tovi::installer {

using namespace cli;

std::vector<CommandNode> installTree(TreeSource commandTree) {
  return {
      leaf(Effect::Local, "install", "Install everything: VS Code extension, skill, bash completions", {},
           [commandTree](const Values&) { return Install{commandTree}; }),
  };
}

}  // namespace tovi::installer
