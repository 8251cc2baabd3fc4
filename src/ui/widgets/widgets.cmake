# Small widgets: the series legend and its list view, the IPv4 address field,
# the toolbar icons, message boxes.
target_sources(pelzwick_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ipv4_address_edit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/line_list_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/list_view_ex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message_box.cpp
  ${CMAKE_CURRENT_LIST_DIR}/refusal_box.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tool_icons.cpp
)
