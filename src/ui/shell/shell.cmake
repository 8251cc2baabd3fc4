# Application object, main frame, graph view and the command layer.
target_sources(pelzwick_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/command_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/language.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/option_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pelzwick_app.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pelzwick_view.cpp
)
