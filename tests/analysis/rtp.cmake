# RTP sequence analysis: the thread-free analyzer over tables of streams, the
# range count, the reorder test, and the polling thread over a fake store.
pelzwick_add_test(NAME rtp_analysis_test
  SOURCES rtp_analysis_test.cpp
  LIBS pelzwick_analysis
  LABELS tsan)
