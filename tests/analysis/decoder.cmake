# decoder tests
pelzwick_add_test(NAME analysis_checksum_test
  SOURCES checksum_test.cpp byte_reader_test.cpp
  LIBS pelzwick_analysis)
pelzwick_add_test(NAME analysis_decoder_test
  SOURCES decoder_test.cpp
  LIBS pelzwick_analysis pelzwick_framebuilder)
