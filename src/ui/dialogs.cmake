# Option dialogs, the load progress window and the file-open command.
target_sources(pelzwick_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/capture_start_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_load_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ipv4_address_edit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message_box.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stream_selector.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wait_dialog.cpp)
