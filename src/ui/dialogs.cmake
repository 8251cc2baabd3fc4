# target_sources(pelzwick_ui PRIVATE ...)
