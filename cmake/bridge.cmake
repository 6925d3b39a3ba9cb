target_link_libraries(tovi_bridge PUBLIC tovi_frontend PRIVATE CURL::libcurl)
