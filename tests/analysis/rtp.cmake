# RTP sequence analysis: the thread-free analyzer over tables of streams, the
# range count, the reorder test, and the polling thread over a fake store.
pelzwick_add_test(NAME rtp_analysis_test
  SOURCES rtp_analysis_test.cpp
  LIBS pelzwick_analysis
  LABELS tsan)
# RTP jitter and the discovery of streams over frames from the frame builder.
pelzwick_add_test(NAME rtp_streams_test
  SOURCES rtp_streams_test.cpp
  LIBS pelzwick_analysis pelzwick_framebuilder)
# The followed stream's packets one by one, for the RTP stream analysis window.
pelzwick_add_test(NAME rtp_packet_table_test
  SOURCES rtp_packet_table_test.cpp
  LIBS pelzwick_analysis)
