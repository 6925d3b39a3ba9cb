# Builds the Bridge extension, packs it as a VSIX and carries the bytes inside
# the program (tovi_installer) as a generated array, together with the paste
# interceptor script the install step puts into code-server's page and the
# skill documents it writes (docs/skills/*/SKILL.md).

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

# The skill documents, one per folder of docs/skills, named after the folder.
# A folder added or removed re-runs the glob; sorted by name (the main skill
# first), so the listing is the same on every machine.
file(GLOB _skill_found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/skills/*/SKILL.md)
set(_skill_names "")
foreach(_doc IN LISTS _skill_found)
  get_filename_component(_folder ${_doc} DIRECTORY)
  get_filename_component(_name ${_folder} NAME)
  list(APPEND _skill_names ${_name})
endforeach()
list(SORT _skill_names)
set(_skill_docs "")
foreach(_name IN LISTS _skill_names)
  list(APPEND _skill_docs ${CMAKE_SOURCE_DIR}/docs/skills/${_name}/SKILL.md)
endforeach()
# Lists go to the script with `|` between items: a `;` would split the argument.
string(JOIN "|" _skill_docs_arg ${_skill_docs})
string(JOIN "|" _skill_names_arg ${_skill_names})
set(_skills_cpp ${_gen}/embedded_skills.cpp)
add_custom_command(
  OUTPUT ${_skills_cpp}
  COMMAND ${CMAKE_COMMAND} -DTOVI_EMBED_INPUT=${_skill_docs_arg}
    -DTOVI_EMBED_NAMES=${_skill_names_arg} -DTOVI_EMBED_OUTPUT=${_skills_cpp}
    -DTOVI_EMBED_HEADER=installer/embedded_skills.h -DTOVI_EMBED_SYMBOL=kEmbeddedSkills
    -DTOVI_EMBED_TYPE=listing -P ${_embed}
  DEPENDS ${_skill_docs} ${_embed}
  COMMENT "Embedding the skill documents"
  VERBATIM)

tovi_embed(${_embedded_cpp} "${_vsix_input}" installer/embedded_vsix.h kEmbeddedVsix bytes
  ${_vsix_depends})
# Plain browser JavaScript, not part of the extension's bundle.
set(_paste_cpp ${_gen}/paste_script.cpp)
tovi_embed(${_paste_cpp} ${_ext}/page/pasteInterceptor.js installer/paste_script.h
  kPasteInterceptorScript text)

# The route contract: doctor tells which verbs a window lacks that this program's commands use.
set(_contract_cpp ${_gen}/embedded_contract.cpp)
tovi_embed(${_contract_cpp} ${CMAKE_SOURCE_DIR}/contract/bridge.json installer/embedded_contract.h
  kEmbeddedContract text)

add_custom_target(tovi_vsix DEPENDS ${_embedded_cpp})
target_sources(tovi_installer PRIVATE ${_embedded_cpp} ${_paste_cpp} ${_skills_cpp} ${_contract_cpp})
add_dependencies(tovi_installer tovi_vsix)
