# Tool windows: capture data, checksum and RTP check lists, X and Y axis,
# and the main frame's handling of them.
pelzwick_add_test(NAME ui_tools
  SOURCES tools_main.cpp capture_data_dialog_test.cpp packet_page_dialog_test.cpp axis_dialogs_test.cpp main_frame_tools_test.cpp graph_view_test.cpp
  LIBS pelzwick_ui pelzwick_framebuilder Qt6::Test
  LABELS gui)
