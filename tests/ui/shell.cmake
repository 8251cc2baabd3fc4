# The program's shell: main frame, command routing, graph view widget, legend.
pelzwick_add_test(NAME shell
  SOURCES shell_test.cpp
  LIBS pelzwick_ui Qt6::Test
  LABELS gui)
