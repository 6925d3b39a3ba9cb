# The skill download uses libcurl; messages go through the front end's output.
# libcurl itself is loaded on demand through the bridge's loader.
target_link_libraries(tovi_installer PUBLIC tovi_frontend PRIVATE tovi_bridge)
target_include_directories(tovi_installer PRIVATE $<TARGET_PROPERTY:CURL::libcurl,INTERFACE_INCLUDE_DIRECTORIES>)
