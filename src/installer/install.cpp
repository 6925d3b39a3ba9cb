#include "installer/install.h"

namespace tovi::installer {

int runInstall() { return 0; }

}  // namespace tovi::installer
