# Option dialogs, IPv4 address field, load progress window, file-open command.
pelzwick_add_test(NAME ui_dialogs
  SOURCES option_dialogs_test.cpp
  LIBS pelzwick_ui Qt6::Test
  LABELS gui)
