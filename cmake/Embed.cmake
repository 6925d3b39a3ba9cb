# Writes a file's bytes into a generated C++ source, so the program carries
# them without reading anything at run time. Run as a script (the build needs
# no shell tools):
#
#   cmake -DTOVI_EMBED_INPUT=<file or empty> -DTOVI_EMBED_OUTPUT=<.cpp>
#         -DTOVI_EMBED_HEADER=<include> -DTOVI_EMBED_SYMBOL=<name>
#         -DTOVI_EMBED_TYPE=bytes|text -P Embed.cmake
#
# bytes: `const std::span<const unsigned char> <name>`; an empty input gives
# an empty span. text: `const std::string_view <name>`, the bytes as they are.
# The symbol lives in namespace tovi::installer and is declared in the header.

foreach(_var TOVI_EMBED_OUTPUT TOVI_EMBED_HEADER TOVI_EMBED_SYMBOL TOVI_EMBED_TYPE)
  if(NOT ${_var})
    message(FATAL_ERROR "${_var} is required")
  endif()
endforeach()

if(TOVI_EMBED_INPUT)
  file(READ "${TOVI_EMBED_INPUT}" _hex HEX)
else()
  set(_hex "")
endif()
string(LENGTH "${_hex}" _hexlen)
math(EXPR _size "${_hexlen} / 2")

if(TOVI_EMBED_TYPE STREQUAL "text")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _items "${_hex}")
  set(_unit "'....',")
  set(_array "const char kBytes[]")
  set(_symbol "const std::string_view ${TOVI_EMBED_SYMBOL}(kBytes, ${_size}u);")
  set(_empty "'\\\\0'")
else()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _items "${_hex}")
  set(_unit "0x..,")
  set(_array "alignas(16) const unsigned char kBytes[]")
  set(_symbol "const std::span<const unsigned char> ${TOVI_EMBED_SYMBOL}(kBytes, ${_size}u);")
  set(_empty "0x00")
endif()
# 32 items per line (CMake's regex has no {n}) keeps compilers and diffs happy.
string(REPEAT "${_unit}" 32 _line)
string(REGEX REPLACE "(${_line})" "\\1\n  " _items "${_items}")
if(_size EQUAL 0)
  set(_items "${_empty}")
endif()

file(WRITE "${TOVI_EMBED_OUTPUT}.tmp"
  "// Generated from ${TOVI_EMBED_INPUT}; do not edit.\n"
  "#include \"${TOVI_EMBED_HEADER}\"\n\n"
  "namespace tovi::installer {\n\n"
  "namespace {\n"
  "${_array} = {\n  ${_items}\n};\n"
  "}  // namespace\n\n"
  "${_symbol}\n\n"
  "}  // namespace tovi::installer\n")
file(RENAME "${TOVI_EMBED_OUTPUT}.tmp" "${TOVI_EMBED_OUTPUT}")
