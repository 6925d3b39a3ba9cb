// The Bridge extension's VSIX, generated into the build at compile time
// (cmake/Extension.cmake). Empty when the build had no extension to pack.
#pragma once

#include <span>

namespace tovi::installer {

extern const std::span<const unsigned char> kEmbeddedVsix;

}  // namespace tovi::installer
