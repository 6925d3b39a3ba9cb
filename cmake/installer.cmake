# The skill download uses libcurl; messages go through the front end's output.
# libcurl itself is loaded on demand through the bridge's loader.
target_link_libraries(tovi_installer PUBLIC tovi_frontend PRIVATE tovi_bridge)
target_include_directories(tovi_installer PRIVATE $<TARGET_PROPERTY:CURL::libcurl,INTERFACE_INCLUDE_DIRECTORIES>)

# The installer tests read the embedded package back and need zlib to inflate
# it. Their target is made later, in tests/, so the link is added at the end.
find_package(ZLIB REQUIRED)
function(_tovi_installer_test_links)
  if(TARGET installer_tests)
    target_link_libraries(installer_tests PRIVATE ZLIB::ZLIB)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _tovi_installer_test_links)
