# Builds the Bridge extension, packs it as a VSIX and carries the bytes inside
# the program (tovi_installer) as a generated array.
#
# The same file doubles as the `cmake -P` script that writes that array, so the
# build needs no shell tools: cmake -DTOVI_EMBED_INPUT=... -DTOVI_EMBED_OUTPUT=...
#   -P Extension.cmake

if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT TOVI_EMBED_OUTPUT)
    message(FATAL_ERROR "TOVI_EMBED_OUTPUT is required")
  endif()
  # An empty input means this build has no package (see below).
  if(TOVI_EMBED_INPUT)
    file(READ "${TOVI_EMBED_INPUT}" _hex HEX)
  else()
    set(_hex "")
  endif()
  string(LENGTH "${_hex}" _hexlen)
  math(EXPR _size "${_hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  # 32 bytes per line (CMake's regex has no {n}) keeps compilers and diffs happy.
  string(REPEAT "0x..," 32 _line)
  string(REGEX REPLACE "(${_line})" "\\1\n  " _bytes "${_bytes}")
  if(_size EQUAL 0)
    set(_bytes "0x00")
  endif()
  file(WRITE "${TOVI_EMBED_OUTPUT}.tmp"
    "// Generated from ${TOVI_EMBED_INPUT}; do not edit.\n"
    "#include \"installer/embedded_vsix.h\"\n\n"
    "namespace tovi::installer {\n\n"
    "namespace {\n"
    "alignas(16) const unsigned char kBytes[] = {\n  ${_bytes}\n};\n"
    "}  // namespace\n\n"
    "const std::span<const unsigned char> EMBEDDED_VSIX(kBytes, ${_size}u);\n\n"
    "}  // namespace tovi::installer\n")
  file(RENAME "${TOVI_EMBED_OUTPUT}.tmp" "${TOVI_EMBED_OUTPUT}")
  return()
endif()

find_program(TOVI_NODE node REQUIRED)

set(_ext ${CMAKE_SOURCE_DIR}/extension)
set(_gen ${CMAKE_BINARY_DIR}/generated)
set(TOVI_VSIX ${CMAKE_BINARY_DIR}/extension/tovi-vscode.vsix)
set(_deps_stamp ${CMAKE_BINARY_DIR}/extension/deps.stamp)
set(_embedded_cpp ${_gen}/embedded_vsix.cpp)

# Packages come from the lock file; node_modules is shared with everyone
# working in the tree, so it is reinstalled only when it does not match.
add_custom_command(
  OUTPUT ${_deps_stamp}
  COMMAND ${TOVI_NODE} scripts/ensure-deps.mjs --stamp ${_deps_stamp}
  DEPENDS ${_ext}/package-lock.json ${_ext}/package.json ${_ext}/scripts/ensure-deps.mjs
  WORKING_DIRECTORY ${_ext}
  COMMENT "Checking extension packages against package-lock.json"
  VERBATIM)

file(GLOB_RECURSE _ext_sources CONFIGURE_DEPENDS ${_ext}/src/*.ts)
file(GLOB _ext_assets CONFIGURE_DEPENDS ${_ext}/README.md ${_ext}/media/*)

set(_missing "")
foreach(_required README.md media/icon.png media/tovi-icon.svg src/extension.ts)
  if(NOT EXISTS ${_ext}/${_required})
    list(APPEND _missing extension/${_required})
  endif()
endforeach()

if(_missing)
  # An unfinished tree still links; `install` then says it has no package.
  message(WARNING "No extension package in this build; missing: ${_missing}")
  set(_vsix_input "")
  set(_vsix_depends "")
else()
  add_custom_command(
    OUTPUT ${TOVI_VSIX}
    COMMAND ${TOVI_NODE} esbuild.mjs
    COMMAND ${TOVI_NODE} scripts/package-vsix.mjs --out ${TOVI_VSIX}
    DEPENDS ${_deps_stamp} ${_ext_sources} ${_ext_assets}
      ${_ext}/esbuild.mjs ${_ext}/package.json ${_ext}/tsconfig.json ${_ext}/scripts/package-vsix.mjs
    WORKING_DIRECTORY ${_ext}
    COMMENT "Building and packaging the extension (tovi-vscode.vsix)"
    VERBATIM)
  set(_vsix_input ${TOVI_VSIX})
  set(_vsix_depends ${TOVI_VSIX})
endif()

add_custom_command(
  OUTPUT ${_embedded_cpp}
  COMMAND ${CMAKE_COMMAND} -DTOVI_EMBED_INPUT=${_vsix_input} -DTOVI_EMBED_OUTPUT=${_embedded_cpp}
    -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${_vsix_depends} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Embedding the extension package"
  VERBATIM)

add_custom_target(tovi_vsix DEPENDS ${_embedded_cpp})
target_sources(tovi_installer PRIVATE ${_embedded_cpp})
add_dependencies(tovi_installer tovi_vsix)
