# What `cpack` packs: the program in bin, its completions where each shell's
# own packages put theirs, and the copyright file. scripts/release.sh builds
# the Debian package from it (CPack's DEB generator) and the tarball beside it.

include(GNUInstallDirs)

set(TOVI_MAINTAINER "tovi-vscode maintainers <maintainers@users.noreply.c-seed-011a7528.example>")

# Packing needs the program only (scripts/release.sh builds it first), not
# every test suite that `all` holds.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS tovi-vscode RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The completion scripts are the program's own output: written when the
# package is made, by the program going into it.
set(_completions ${CMAKE_BINARY_DIR}/packaging/completions)
install(CODE "
  file(MAKE_DIRECTORY \"${_completions}\")
  foreach(_shell bash zsh fish)
    execute_process(COMMAND \"$<TARGET_FILE:tovi-vscode>\" completions \${_shell}
      OUTPUT_FILE \"${_completions}/tovi-vscode.\${_shell}\" RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR \"tovi-vscode completions \${_shell} failed: \${_rc}\")
    endif()
  endforeach()
")
# Debian's bash-completion, zsh and fish look here for scripts from packages.
set(TOVI_ZSH_COMPLETIONS_DIR ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions
  CACHE STRING "Where zsh looks for completion functions of packages")
install(FILES ${_completions}/tovi-vscode.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tovi-vscode)
install(FILES ${_completions}/tovi-vscode.zsh
  DESTINATION ${TOVI_ZSH_COMPLETIONS_DIR} RENAME _tovi-vscode)
install(FILES ${_completions}/tovi-vscode.fish
  DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d RENAME tovi-vscode.fish)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tovi-vscode)

# Debian wants a changelog beside the copyright: one entry for this version,
# dated by SOURCE_DATE_EPOCH (string(TIMESTAMP) reads it) and gzipped without
# a name or time, so a release stays the same bytes.
find_program(TOVI_GZIP gzip)
set(_changelog ${CMAKE_BINARY_DIR}/packaging/changelog)
install(CODE "
  string(TIMESTAMP _date \"%a, %d %b %Y %H:%M:%S +0000\" UTC)
  file(WRITE \"${_changelog}\" \"tovi-vscode (${PROJECT_VERSION}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}.

 -- ${TOVI_MAINTAINER}  \${_date}
\")
  execute_process(COMMAND \"${TOVI_GZIP}\" -9nf \"${_changelog}\" RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR \"gzip ${_changelog} failed: \${_rc}\")
  endif()
")
install(FILES ${_changelog}.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tovi-vscode)

# libcurl is loaded with dlopen (bridge/curl_loader.cpp), so dpkg-shlibdeps
# cannot see it. Only `install`'s wiki update uses it and the embedded skill
# documents stand in without it: a recommendation, taken from the shlibs
# entry of the package that ships the soname the loader opens, as
# dpkg-shlibdeps would have written it for a linked library.
function(tovi_dlopen_recommends out)
  file(STRINGS ${CMAKE_SOURCE_DIR}/src/bridge/curl_loader.cpp _line REGEX "kSoname = \"[^\"]+\"")
  string(REGEX MATCH "\"(([^\"]+)\\.so\\.([0-9]+))\"" _ ${_line})
  set(_soname ${CMAKE_MATCH_1})
  set(_lib ${CMAKE_MATCH_2})
  set(_major ${CMAKE_MATCH_3})
  set(${out} "" PARENT_SCOPE)
  find_program(_ldconfig ldconfig PATHS /sbin /usr/sbin)
  find_program(_dpkg_query dpkg-query)
  if(NOT _soname OR NOT _ldconfig OR NOT _dpkg_query)
    return()
  endif()
  execute_process(COMMAND ${_ldconfig} -p OUTPUT_VARIABLE _cache)
  if(NOT _cache MATCHES "\t${_soname} \\([^)]*\\) => ([^\n]+)")
    message(WARNING "${_soname} is not installed: the package cannot recommend it")
    return()
  endif()
  set(_path ${CMAKE_MATCH_1})
  execute_process(COMMAND ${_dpkg_query} -S ${_path}
    OUTPUT_VARIABLE _owner RESULT_VARIABLE _rc ERROR_QUIET)
  if(NOT _rc EQUAL 0)
    # usrmerge: dpkg may know the file by its /usr path or by the /lib one.
    if(_path MATCHES "^/usr/")
      string(REGEX REPLACE "^/usr/" "/" _other ${_path})
    else()
      set(_other /usr${_path})
    endif()
    execute_process(COMMAND ${_dpkg_query} -S ${_other}
      OUTPUT_VARIABLE _owner RESULT_VARIABLE _rc ERROR_QUIET)
  endif()
  string(REGEX MATCH "^[^:]+:[^:]+" _pkg "${_owner}")
  if(NOT _rc EQUAL 0 OR NOT _pkg)
    return()
  endif()
  execute_process(COMMAND ${_dpkg_query} --control-path ${_pkg} shlibs
    OUTPUT_VARIABLE _shlibs_file OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT _shlibs_file)
    return()
  endif()
  file(STRINGS ${_shlibs_file} _entry REGEX "^${_lib} ${_major} ")
  list(GET _entry 0 _entry)
  string(REGEX REPLACE "^${_lib} ${_major} " "" _dep "${_entry}")
  set(${out} "${_dep}" PARENT_SCOPE)
endfunction()
tovi_dlopen_recommends(CPACK_DEBIAN_PACKAGE_RECOMMENDS)

set(CPACK_PACKAGE_NAME tovi-vscode)
set(CPACK_PACKAGE_VENDOR tovi)
set(CPACK_PACKAGE_CONTACT "${TOVI_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL https://tovi.dev/tovi-vscode)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "drive the VS Code editor from shells, scripts and AI agents")
set(CPACK_PACKAGE_DESCRIPTION "A one-shot command-line program that drives the VS Code editor
(usually code-server in a browser) a person looks at, from shells, scripts
and AI agents in a development container. It carries its editor extension
inside itself: run `tovi-vscode install` in a terminal of the editor, then
`tovi-vscode reload`.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY tovi-vscode)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_GENERATOR DEB)
# The extension's build and the tests have their own folders: only the
# install rules above go into a package.
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
