# Application object, main frame, graph view, legend, command layer, icons.
target_sources(pelzwick_ui PRIVATE
  commands.cpp
  pelzwick_app.cpp
  main_frame.cpp
  pelzwick_view.cpp
  list_view_ex.cpp
  line_list_view.cpp
  tool_icons.cpp
  # Filled in by the tool-window, live-capture and file-open work:
  main_frame_tools.cpp
  pelzwick_view_capture.cpp
  file_open_command.cpp
)
# The about box shows the project version; this is its one source.
target_compile_definitions(pelzwick_ui PRIVATE PELZWICK_VERSION="${PROJECT_VERSION}")
