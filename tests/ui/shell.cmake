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
# The English translation against the texts lupdate finds in the sources.
pelzwick_add_test(NAME ui_translation
  SOURCES translation_test.cpp
  LIBS pelzwick_ui
  LABELS gui)
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/translated_sources.txt
  CONTENT "$<JOIN:${PELZWICK_TRANSLATED_SOURCES},\n>\n")
target_compile_definitions(ui_translation PRIVATE
  PELZWICK_TRANSLATED_SOURCES_FILE="${CMAKE_CURRENT_BINARY_DIR}/translated_sources.txt"
  PELZWICK_LUPDATE="$<TARGET_FILE:Qt6::lupdate>")
# SIGTERM and SIGHUP end the program as its exit command does.
add_test(NAME pelzwick_quit_signals
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/quit_signals.sh $<TARGET_FILE:pelzwick>)
set_tests_properties(pelzwick_quit_signals PROPERTIES LABELS gui)
