# Writes files' bytes into a generated C++ source, so the program carries
# them without reading anything at run time. Run as a script (the build needs
# no shell tools):
#
#   cmake -DTOVI_EMBED_INPUT=<file or empty> -DTOVI_EMBED_OUTPUT=<.cpp>
#         -DTOVI_EMBED_HEADER=<include> -DTOVI_EMBED_SYMBOL=<name>
#         -DTOVI_EMBED_TYPE=bytes|text|listing [-DTOVI_EMBED_NAMES=<names>] -P Embed.cmake
#
# bytes: `const std::span<const unsigned char> <name>`; an empty input gives
# an empty span. text: `const std::string_view <name>`, the bytes as they are.
# listing: several inputs, `|`-separated, with as many TOVI_EMBED_NAMES;
# `const std::span<const EmbeddedFile> <name>` of {name, text} in that order.
# The symbols live in namespace tovi::installer and are declared in the header.

foreach(_var TOVI_EMBED_OUTPUT TOVI_EMBED_HEADER TOVI_EMBED_SYMBOL TOVI_EMBED_TYPE)
  if(NOT ${_var})
    message(FATAL_ERROR "${_var} is required")
  endif()
endforeach()

# 32 items per line (CMake's regex has no {n}) keeps compilers and diffs happy.
# Sets <out_items> to the initialiser of `file`'s bytes and <out_size> to its length.
function(_tovi_items file type out_items out_size)
  if(file)
    file(READ "${file}" _hex HEX)
  else()
    set(_hex "")
  endif()
  string(LENGTH "${_hex}" _hexlen)
  math(EXPR _size "${_hexlen} / 2")
  if(type STREQUAL "bytes")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _items "${_hex}")
    set(_unit "0x..,")
    set(_empty "0x00")
  else()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _items "${_hex}")
    set(_unit "'....',")
    set(_empty "'\\\\0'")
  endif()
  string(REPEAT "${_unit}" 32 _line)
  string(REGEX REPLACE "(${_line})" "\\1\n  " _items "${_items}")
  if(_size EQUAL 0)
    set(_items "${_empty}")
  endif()
  set(${out_items} "${_items}" PARENT_SCOPE)
  set(${out_size} "${_size}" PARENT_SCOPE)
endfunction()

if(TOVI_EMBED_TYPE STREQUAL "listing")
  string(REPLACE "|" ";" _inputs "${TOVI_EMBED_INPUT}")
  string(REPLACE "|" ";" _names "${TOVI_EMBED_NAMES}")
  list(LENGTH _inputs _count)
  list(LENGTH _names _namecount)
  if(NOT _count EQUAL _namecount)
    message(FATAL_ERROR "${_count} inputs but ${_namecount} names")
  endif()
  set(_arrays "")
  set(_entries "")
  set(_sources "")
  if(_count GREATER 0)
    math(EXPR _last "${_count} - 1")
    foreach(_i RANGE ${_last})
      list(GET _inputs ${_i} _input)
      list(GET _names ${_i} _name)
      _tovi_items("${_input}" text _items _size)
      string(APPEND _arrays "const char kBytes${_i}[] = {\n  ${_items}\n};\n")
      string(APPEND _entries "    {\"${_name}\", std::string_view(kBytes${_i}, ${_size}u)},\n")
      string(APPEND _sources "//   ${_input}\n")
    endforeach()
    set(_body "${_arrays}const EmbeddedFile kFiles[] = {\n${_entries}};\n")
    set(_symbol "const std::span<const EmbeddedFile> ${TOVI_EMBED_SYMBOL}(kFiles);")
  else()
    set(_body "")
    set(_symbol "const std::span<const EmbeddedFile> ${TOVI_EMBED_SYMBOL}{};")
  endif()
  set(_from "// Generated from:\n${_sources}// Do not edit.\n")
else()
  _tovi_items("${TOVI_EMBED_INPUT}" ${TOVI_EMBED_TYPE} _items _size)
  if(TOVI_EMBED_TYPE STREQUAL "text")
    set(_body "const char kBytes[] = {\n  ${_items}\n};\n")
    set(_symbol "const std::string_view ${TOVI_EMBED_SYMBOL}(kBytes, ${_size}u);")
  else()
    set(_body "alignas(16) const unsigned char kBytes[] = {\n  ${_items}\n};\n")
    set(_symbol "const std::span<const unsigned char> ${TOVI_EMBED_SYMBOL}(kBytes, ${_size}u);")
  endif()
  set(_from "// Generated from ${TOVI_EMBED_INPUT}; do not edit.\n")
endif()

file(WRITE "${TOVI_EMBED_OUTPUT}.tmp"
  "${_from}"
  "#include \"${TOVI_EMBED_HEADER}\"\n\n"
  "namespace tovi::installer {\n\n"
  "namespace {\n"
  "${_body}"
  "}  // namespace\n\n"
  "${_symbol}\n\n"
  "}  // namespace tovi::installer\n")
file(RENAME "${TOVI_EMBED_OUTPUT}.tmp" "${TOVI_EMBED_OUTPUT}")
