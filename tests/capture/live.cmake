# live capture tests
# Captures on lo; skips where capturing is not permitted.
pelzwick_add_test(NAME capture_live_test
  SOURCES live_capture_test.cpp live_test_support.cpp
  LIBS pelzwick_capture pelzwick_framebuilder
  LABELS root tsan)

# The graph view's start and stop commands around a capture on lo.
if(PELZWICK_BUILD_GUI)
  pelzwick_add_test(NAME capture_live_view_test
    SOURCES live_view_test.cpp live_test_support.cpp
    LIBS pelzwick_ui
    LABELS gui root)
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
