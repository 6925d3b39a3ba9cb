#include "frontend/output.h"

int main() {
  tovi::out::writeStdout("tovi-vscode 1.1.11\n");
  return 0;
}
