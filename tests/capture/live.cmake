# live capture tests
# Captures on lo; skips where capturing is not permitted.
pelzwick_add_test(NAME capture_live_test
  SOURCES live_capture_test.cpp live_test_support.cpp
  LIBS pelzwick_capture pelzwick_framebuilder
  LABELS root tsan)

# The same tests with the frames coming through the capture helper
# (pelzwick-capture), as the desktop program captures.
pelzwick_add_test(NAME capture_live_helper_test
  SOURCES live_capture_test.cpp live_test_support.cpp live_helper_environment.cpp
  LIBS pelzwick_capture pelzwick_framebuilder
  LABELS root tsan
  PREFIX helper.)
target_compile_definitions(capture_live_helper_test PRIVATE PELZWICK_CAPTURE_HELPER="$<TARGET_FILE:pelzwick-capture>")
add_dependencies(capture_live_helper_test pelzwick-capture)

# The graph view's start and stop commands around a capture on lo, through
# the capture helper as in the desktop program.
if(PELZWICK_BUILD_GUI)
  pelzwick_add_test(NAME capture_live_view_test
    SOURCES live_view_test.cpp live_test_support.cpp live_helper_environment.cpp
    LIBS pelzwick_ui
    LABELS gui root)
  target_compile_definitions(capture_live_view_test PRIVATE PELZWICK_CAPTURE_HELPER="$<TARGET_FILE:pelzwick-capture>")
  add_dependencies(capture_live_view_test pelzwick-capture)
endif()

# pelzwick-report --interface end to end on lo.
pelzwick_add_test(NAME capture_live_report_test
  SOURCES live_report_test.cpp live_test_support.cpp
  LIBS pelzwick_capture
  LABELS root)
target_compile_definitions(capture_live_report_test PRIVATE PELZWICK_REPORT="$<TARGET_FILE:pelzwick-report>")
add_dependencies(capture_live_report_test pelzwick-report)

# The capture pipeline against the serial worker, and a stage that falls behind.
pelzwick_add_test(NAME capture_pipeline_test
  SOURCES capture_pipeline_test.cpp
  LIBS pelzwick_capture pelzwick_capture_files pelzwick_trafficgen
  LABELS tsan)

# The capture helper's stream, and the helper itself on lo: what it gives up
# and when it ends.
pelzwick_add_test(NAME capture_pcapng_stream_test
  SOURCES pcapng_stream_test.cpp
  LIBS pelzwick_pcapng_stream)
pelzwick_add_test(NAME capture_helper_test
  SOURCES capture_helper_test.cpp live_test_support.cpp
  LIBS pelzwick_capture pelzwick_pcapng_stream
  LABELS root)
target_compile_definitions(capture_helper_test PRIVATE PELZWICK_CAPTURE_HELPER="$<TARGET_FILE:pelzwick-capture>")
add_dependencies(capture_helper_test pelzwick-capture)
