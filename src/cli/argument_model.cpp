#include "cli/argument_model.h"

#include "cli/shells.h"

namespace tovi::cli {

ArgumentModel modelOf(const Argument& a) {
  ArgumentModel m;
  bool folder = false;
  switch (a.kind) {
    case ArgKind::Flag:
      m.type = ValueType::None;
      m.completes = Completes::Nothing;
      return m;
    case ArgKind::Text:
      m.type = ValueType::Text;
      break;
    case ArgKind::Unsigned:
      m.type = ValueType::Unsigned;
      break;
    case ArgKind::Number:
      m.type = ValueType::Number;
      break;
    case ArgKind::Shell:
      m.type = ValueType::Text;
      m.values = shells();
      break;
    case ArgKind::Position:
      m.type = ValueType::Position;
      break;
    case ArgKind::Directory:
      m.type = ValueType::Text;
      folder = true;
      break;
  }
  if (!a.choices.empty()) m.values = a.choices;
  // Fixed values are the only ones the parser lets through, so they win.
  if (!m.values.empty()) {
    m.completes = Completes::Fixed;
  } else if (!a.valuesFrom.empty()) {
    m.completes = Completes::Live;
    m.command = a.valuesFrom;
  } else if (folder) {
    m.completes = Completes::Directories;
  }
  return m;
}

}  // namespace tovi::cli
