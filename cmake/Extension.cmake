# Builds the Bridge extension, packs it as a VSIX and carries the bytes inside
# the program (tovi_installer) as a generated array, together with the paste
# interceptor script the install step puts into code-server's page.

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
      ${_ext}/native/spawner.c
    WORKING_DIRECTORY ${_ext}
    COMMENT "Building and packaging the extension (tovi-vscode.vsix)"
    VERBATIM)
  set(_vsix_input ${TOVI_VSIX})
  set(_vsix_depends ${TOVI_VSIX})
endif()

set(_embed ${CMAKE_CURRENT_LIST_DIR}/Embed.cmake)
# OUTPUT: a generated source holding INPUT's bytes as SYMBOL, declared in
# HEADER (see Embed.cmake for TYPE). Further arguments are more dependencies.
function(tovi_embed output input header symbol type)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DTOVI_EMBED_INPUT=${input} -DTOVI_EMBED_OUTPUT=${output}
      -DTOVI_EMBED_HEADER=${header} -DTOVI_EMBED_SYMBOL=${symbol} -DTOVI_EMBED_TYPE=${type}
      -P ${_embed}
    DEPENDS ${input} ${_embed} ${ARGN}
    COMMENT "Embedding ${symbol}"
    VERBATIM)
endfunction()

tovi_embed(${_embedded_cpp} "${_vsix_input}" installer/embedded_vsix.h kEmbeddedVsix bytes
  ${_vsix_depends})
# Plain browser JavaScript, not part of the extension's bundle.
set(_paste_cpp ${_gen}/paste_script.cpp)
tovi_embed(${_paste_cpp} ${_ext}/page/pasteInterceptor.js installer/paste_script.h
  kPasteInterceptorScript text)

add_custom_target(tovi_vsix DEPENDS ${_embedded_cpp})
target_sources(tovi_installer PRIVATE ${_embedded_cpp} ${_paste_cpp})
add_dependencies(tovi_installer tovi_vsix)
