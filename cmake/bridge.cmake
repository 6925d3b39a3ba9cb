# libcurl is loaded with dlopen on the streamed-exec path only: its headers
# are needed here, its library is not linked.
target_link_libraries(tovi_bridge PUBLIC tovi_frontend ${CMAKE_DL_LIBS})
target_include_directories(tovi_bridge PRIVATE $<TARGET_PROPERTY:CURL::libcurl,INTERFACE_INCLUDE_DIRECTORIES>)
