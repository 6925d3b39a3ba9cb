#pragma once

namespace tovi::installer {

// Runs the whole install sequence; returns the process exit status.
int runInstall();

}  // namespace tovi::installer
