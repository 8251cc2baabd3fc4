# Installation layout: the headless command (component "report") and the
# desktop program (component "desktop"). debian/ splits the same install into
# the two Debian packages and adds the changelog and the copyright file.
include(GNUInstallDirs)

# Manual pages are installed compressed, as gzip -9n makes them
# (no name or time stamp inside, so the package is reproducible).
set(PELZWICK_GZ_DIR ${PROJECT_BINARY_DIR}/gz)
function(pelzwick_gzip source name)
  add_custom_command(OUTPUT ${PELZWICK_GZ_DIR}/${name}.gz
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${PELZWICK_GZ_DIR}
                     COMMAND gzip -9nc ${source} > ${PELZWICK_GZ_DIR}/${name}.gz
                     DEPENDS ${source} VERBATIM)
  set_property(GLOBAL APPEND PROPERTY PELZWICK_GZ_FILES ${PELZWICK_GZ_DIR}/${name}.gz)
endfunction()
pelzwick_gzip(${PROJECT_SOURCE_DIR}/man/pelzwick-report.1 pelzwick-report.1)
if(PELZWICK_BUILD_GUI)
  pelzwick_gzip(${PROJECT_SOURCE_DIR}/man/pelzwick.1 pelzwick.1)
endif()
get_property(pelzwick_gz_files GLOBAL PROPERTY PELZWICK_GZ_FILES)
add_custom_target(pelzwick_compressed_docs ALL DEPENDS ${pelzwick_gz_files})

# The probe's unit: under the prefix, or where the distribution keeps units
# (Debian 12: /lib/systemd/system).
set(PELZWICK_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING "Where the probe's systemd unit is installed (relative: under the prefix)")
if(IS_ABSOLUTE "${PELZWICK_SYSTEMD_UNIT_DIR}")
  set(pelzwick_unit_destination "${PELZWICK_SYSTEMD_UNIT_DIR}")
else()
  set(pelzwick_unit_destination "\${CMAKE_INSTALL_PREFIX}/${PELZWICK_SYSTEMD_UNIT_DIR}")
endif()

set(PELZWICK_COMPLETIONS_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

install(TARGETS pelzwick-report RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT report)
# The capture helper: where the programs find it from their bin directory.
install(TARGETS pelzwick-capture RUNTIME DESTINATION lib/pelzwick COMPONENT report)
install(FILES ${PELZWICK_GZ_DIR}/pelzwick-report.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT report)
install(FILES ${PROJECT_SOURCE_DIR}/data/completion/pelzwick-report DESTINATION ${PELZWICK_COMPLETIONS_DIR}
        COMPONENT report)

# The probe service runs the installed command: its path in the unit follows
# the prefix the files are installed under (the package's is /usr).
install(CODE "
  file(READ \"${PROJECT_SOURCE_DIR}/data/pelzwick-probe@.service\" unit)
  string(REPLACE \"/usr/bin/pelzwick-report\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/pelzwick-report\"
         unit \"\${unit}\")
  file(WRITE \"${CMAKE_BINARY_DIR}/unit/pelzwick-probe@.service\" \"\${unit}\")
  file(INSTALL DESTINATION \"${pelzwick_unit_destination}\" TYPE FILE
       FILES \"${CMAKE_BINARY_DIR}/unit/pelzwick-probe@.service\")
" COMPONENT report)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/monitoring DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pelzwick-report
        COMPONENT report)

if(PELZWICK_BUILD_GUI)
  install(TARGETS pelzwick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT desktop)
  install(FILES ${PROJECT_SOURCE_DIR}/data/pelzwick.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT desktop)
  # The capture file types it opens, and its software-centre entry.
  install(FILES ${PROJECT_SOURCE_DIR}/data/pelzwick-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
          RENAME pelzwick.xml COMPONENT desktop)
  install(FILES ${PROJECT_SOURCE_DIR}/data/invalid.pelzwick.Pelzwick.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT desktop)
  foreach(size 16 32 48 64 128 256)
    install(FILES ${PROJECT_SOURCE_DIR}/data/icons/hicolor/${size}x${size}/apps/pelzwick.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT desktop)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/data/icons/hicolor/scalable/apps/pelzwick.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT desktop)
  install(FILES ${PELZWICK_GZ_DIR}/pelzwick.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT desktop)
  install(FILES ${PROJECT_SOURCE_DIR}/data/completion/pelzwick DESTINATION ${PELZWICK_COMPLETIONS_DIR}
          COMPONENT desktop)
  # The help command opens this manual (found beside the program's bin
  # directory). Not under share/doc: the program needs it, and a system may
  # be installed without documentation.
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/manual/ DESTINATION ${CMAKE_INSTALL_DATADIR}/pelzwick/manual
          COMPONENT desktop)
endif()
