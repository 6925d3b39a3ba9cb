#include "installer/completions.h"

namespace tovi::installer {

int runCompletions(std::string_view shell) {
  (void)shell;
  return 0;
}

}  // namespace tovi::installer
