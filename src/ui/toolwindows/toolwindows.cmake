# Modeless tool windows: capture data, checksum and RTP check pages, X axis,
# and their common base.
target_sources(pelzwick_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/capture_data_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/packet_page_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rtp_analysis_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rtp_streams_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tool_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x_axis_dialog.cpp
)
