# The program's shell: main frame, command routing, graph view widget, legend.
pelzwick_add_test(NAME shell
  SOURCES shell_test.cpp
  LIBS pelzwick_ui Qt6::Test
  LABELS gui)
set_target_properties(shell PROPERTIES AUTOMOC ON)  # the URL handler of the help test is a QObject
# pelzwick --help against its manual page, --version, a refused option.
add_test(NAME pelzwick_help_in_manual
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/help_in_manual.sh $<TARGET_FILE:pelzwick> ${PROJECT_SOURCE_DIR}/man/pelzwick.1)
set_tests_properties(pelzwick_help_in_manual PROPERTIES LABELS gui ENVIRONMENT QT_QPA_PLATFORM=offscreen)
