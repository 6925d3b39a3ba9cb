// The doctor module's top-level command, as it stands in the tree
// (doctor_tree.cpp; listed once in app/command_tree.cpp).
#pragma once

#include <vector>

#include "cli/command_tree.h"
#include "installer/doctor.h"

namespace tovi::installer {

// `commandTree` builds the whole tree, which doctor holds the completion
// file and the skill documents to.
std::vector<cli::CommandNode> doctorTree(cli::TreeSource commandTree);

}  // namespace tovi::installer
