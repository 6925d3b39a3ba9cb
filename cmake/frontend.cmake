target_link_libraries(tovi_frontend PUBLIC CLI11::CLI11)
