# live capture tests
pelzwick_add_test(NAME capture_live_samples_test
  SOURCES live_samples_test.cpp
  LIBS pelzwick_capture)

# Captures on lo; skips where capturing is not permitted.
pelzwick_add_test(NAME capture_live_test
  SOURCES live_capture_test.cpp live_test_support.cpp
  LIBS pelzwick_capture pelzwick_framebuilder
  LABELS root tsan)
