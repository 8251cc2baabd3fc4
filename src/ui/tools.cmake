# Tool windows: capture data, checksum and RTP check lists, X and Y axis.
target_sources(pelzwick_ui PRIVATE
  tool_window.cpp
  capture_data_dialog.cpp
  packet_page_dialog.cpp
  x_axis_dialog.cpp
  y_axis_dialog.cpp
)
