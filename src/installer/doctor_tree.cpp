/*
 * Declares the `doctor` leaf and its one flag, `json`; the parsed command carries the source of
 * the whole tree by value, and nothing is built here.
 */
#include "installer/doctor_tree.h"

namespace tovi::installer {

using namespace cli;

std::vector<CommandNode> doctorTree(TreeSource commandTree) {
  return {
      leaf(
          Effect::Reads, "doctor",
          "Check the program, the windows, the install and the queue; say how to fix what is wrong",
          {flag("json", "Output as JSON: a list of {check, status, detail, fix}")},
          [commandTree](const Values& v) {
            return Doctor{v.flag("json"), commandTree};
          }),
  };
}

}  // namespace tovi::installer
