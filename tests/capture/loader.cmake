# loader tests: the per-second accounting, the foreign readers, refusals,
# progress, the stream endpoint rules; third-party and corrupt files.
add_library(pelzwick_capture_files STATIC capture_files.cpp)
target_include_directories(pelzwick_capture_files PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(pelzwick_capture_files PUBLIC pelzwick_capture pelzwick_framebuilder pelzwick_options
  PRIVATE PkgConfig::ZLIB PkgConfig::ZSTD)
target_compile_options(pelzwick_capture_files PRIVATE -Wno-missing-field-initializers)

pelzwick_add_test(NAME capture_loader_test
  SOURCES loader_test.cpp load_paths_test.cpp
  LIBS pelzwick_capture pelzwick_capture_files)

pelzwick_add_test(NAME capture_robustness_test
  SOURCES robustness_test.cpp
  LIBS pelzwick_capture pelzwick_capture_files)

pelzwick_add_test(NAME capture_input_test
  SOURCES input_test.cpp
  LIBS pelzwick_capture pelzwick_capture_files)

pelzwick_add_test(NAME capture_parallel_test
  SOURCES parallel_test.cpp
  LIBS pelzwick_capture pelzwick_capture_files pelzwick_trafficgen
  LABELS tsan)

# Loads within a packet memory, and loads that run out of memory (the test
# replaces operator new to fail on demand).
pelzwick_add_test(NAME capture_packet_memory_test
  SOURCES packet_memory_test.cpp
  LIBS pelzwick_capture pelzwick_capture_files pelzwick_trafficgen)

# The capture generator the tests and benchmarks build their inputs with.
pelzwick_add_test(NAME framegen_test
  SOURCES framegen_test.cpp
  LIBS pelzwick_capture_files pelzwick_trafficgen PkgConfig::PCAP)

# Several files as one run: a ring against its capture, overlapping files,
# link types, refused and cut members, a cancel.
pelzwick_add_test(NAME capture_file_set_test
  SOURCES file_set_test.cpp
  LIBS pelzwick_capture pelzwick_capture_files
  LABELS tsan)
