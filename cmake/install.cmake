# Installation layout and the two Debian packages: pelzwick-report (the
# headless command, component "report") and pelzwick (the desktop program,
# component "desktop", which depends on pelzwick-report).
include(GNUInstallDirs)

# Manual pages and changelogs are installed compressed, as gzip -9n makes them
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
pelzwick_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog changelog)
if(PELZWICK_BUILD_GUI)
  pelzwick_gzip(${PROJECT_SOURCE_DIR}/man/pelzwick.1 pelzwick.1)
endif()
get_property(pelzwick_gz_files GLOBAL PROPERTY PELZWICK_GZ_FILES)
add_custom_target(pelzwick_compressed_docs ALL DEPENDS ${pelzwick_gz_files})

set(PELZWICK_COMPLETIONS_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

install(TARGETS pelzwick-report RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT report)
install(FILES ${PELZWICK_GZ_DIR}/pelzwick-report.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT report)
install(FILES ${PROJECT_SOURCE_DIR}/data/completion/pelzwick-report DESTINATION ${PELZWICK_COMPLETIONS_DIR}
        COMPONENT report)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PELZWICK_GZ_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pelzwick-report COMPONENT report)

# The probe service runs the installed command: its path in the unit follows
# the prefix the files are installed under (the package's is /usr).
install(CODE "
  file(READ \"${PROJECT_SOURCE_DIR}/data/pelzwick-probe@.service\" unit)
  string(REPLACE \"/usr/bin/pelzwick-report\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/pelzwick-report\"
         unit \"\${unit}\")
  file(WRITE \"${CMAKE_BINARY_DIR}/unit/pelzwick-probe@.service\" \"\${unit}\")
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\" TYPE FILE
       FILES \"${CMAKE_BINARY_DIR}/unit/pelzwick-probe@.service\")
" COMPONENT report)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/monitoring DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pelzwick-report
        COMPONENT report)

if(PELZWICK_BUILD_GUI)
  install(TARGETS pelzwick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT desktop)
  install(FILES ${PROJECT_SOURCE_DIR}/data/pelzwick.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT desktop)
  foreach(size 16 32 48 64 128 256)
    install(FILES ${PROJECT_SOURCE_DIR}/data/icons/hicolor/${size}x${size}/apps/pelzwick.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT desktop)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/data/icons/hicolor/scalable/apps/pelzwick.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT desktop)
  install(FILES ${PELZWICK_GZ_DIR}/pelzwick.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT desktop)
  install(FILES ${PROJECT_SOURCE_DIR}/data/completion/pelzwick DESTINATION ${PELZWICK_COMPLETIONS_DIR}
          COMPONENT desktop)
  # The help command opens this manual (found beside the program's bin directory).
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/manual/ DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pelzwick/manual
          COMPONENT desktop)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PELZWICK_GZ_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pelzwick COMPONENT desktop)
endif()

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_PACKAGE_NAME "pelzwick")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Pelzwick developers <pelzwick@pelzwick.invalid>")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
if(PELZWICK_BUILD_GUI)
  set(CPACK_COMPONENTS_ALL report desktop)
else()
  set(CPACK_COMPONENTS_ALL report)
endif()
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://pelzwick.invalid/")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# Library dependencies come from dpkg-shlibdeps; the rest are packages that
# nothing links: the CJK font of the Japanese texts (the graph's labels of
# --png too) and the desktop's opener of the help manual (xdg-open).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_REPORT_PACKAGE_NAME "pelzwick-report")
set(CPACK_DEBIAN_REPORT_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_REPORT_PACKAGE_RECOMMENDS "fonts-noto-cjk")
set(CPACK_DEBIAN_REPORT_PACKAGE_SUGGESTS "libcap2-bin")
# Up to 1.0.5 one package named pelzwick held the command too; the command's
# files now belong to this package, so an upgrade must let it take them over.
set(CPACK_DEBIAN_REPORT_PACKAGE_REPLACES "pelzwick (<< 1.1.0)")
set(CPACK_DEBIAN_REPORT_PACKAGE_BREAKS "pelzwick (<< 1.1.0)")
string(CONCAT CPACK_COMPONENT_REPORT_DESCRIPTION
    "per-second traffic, checksum error and RTP loss report of a capture\n"
    "pelzwick-report captures frames live through libpcap or loads capture files\n"
    "(pcap, pcapng, snoop, NetXRay 2.x, Network Monitor 2.0) and reduces them to\n"
    "one sample per second: the bit rate, the frames with wrong IPv4, ICMP, UDP\n"
    "or TCP checksums, and the lost, duplicated and reordered packets of one RTP\n"
    "stream. It writes CSV tables, a PNG graph and the RTP loss report, without\n"
    "a window.")

set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME "pelzwick")
set(CPACK_DEBIAN_DESKTOP_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "pelzwick-report (= ${PROJECT_VERSION}), fonts-noto-cjk, xdg-utils")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_SUGGESTS "libcap2-bin")
string(CONCAT CPACK_COMPONENT_DESKTOP_DESCRIPTION
    "per-second network traffic, checksum error and RTP loss grapher\n"
    "Pelzwick is a desktop program (Qt, Japanese interface) that captures frames\n"
    "live through libpcap or loads capture files and graphs the bit rate, the\n"
    "frames with wrong checksums and the RTP loss of one stream second by second,\n"
    "with lists of the seconds and packets.")
include(CPack)
