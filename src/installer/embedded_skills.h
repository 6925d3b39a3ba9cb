// The skill documents of docs/skills, generated into the build at compile
// time (cmake/Extension.cmake): one entry per folder, sorted by name.
#pragma once

#include <span>
#include <string_view>

namespace tovi::installer {

struct EmbeddedFile {
  std::string_view name;  // the skill's folder name
  std::string_view text;  // its SKILL.md, byte for byte
};

extern const std::span<const EmbeddedFile> kEmbeddedSkills;

}  // namespace tovi::installer
