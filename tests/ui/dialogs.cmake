# Option dialogs, IPv4 address field, load progress window, file-open command.
pelzwick_add_test(NAME ui_dialogs
  SOURCES option_dialogs_test.cpp file_open_command_test.cpp rtp_streams_dialog_test.cpp
  LIBS pelzwick_ui pelzwick_framebuilder Qt6::Test
  LABELS gui)
