target_sources(pelzwick_ui PRIVATE main_frame.cpp)
