// contract/bridge.json, the routes and verbs both halves agree on, embedded
// at build time (cmake/Extension.cmake).
#pragma once

#include <string_view>

namespace tovi::installer {

extern const std::string_view kEmbeddedContract;

}  // namespace tovi::installer
