# Modal dialogs: capture start, file load, stream selector, Y axis, packet
# memory, about,
# load progress.
target_sources(pelzwick_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/about_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capture_start_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_load_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/packet_memory_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stream_selector.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wait_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/y_axis_dialog.cpp
)
