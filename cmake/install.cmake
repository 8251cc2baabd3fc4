# Installation layout and the Debian package.
include(GNUInstallDirs)

install(TARGETS pelzwick-report RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/man/pelzwick-report.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(PELZWICK_BUILD_GUI)
  install(TARGETS pelzwick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/data/pelzwick.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  foreach(size 16 32 48 64 128 256)
    install(FILES ${PROJECT_SOURCE_DIR}/data/icons/hicolor/${size}x${size}/apps/pelzwick.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/data/icons/hicolor/scalable/apps/pelzwick.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  install(FILES ${PROJECT_SOURCE_DIR}/man/pelzwick.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The help command opens this manual (found beside the program's bin directory).
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/manual/ DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pelzwick/manual)
endif()

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_PACKAGE_NAME "pelzwick")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Pelzwick developers <pelzwick@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Per-second network traffic, checksum error and RTP loss grapher")
set(CPACK_PACKAGE_DESCRIPTION
    "Pelzwick captures frames live through libpcap or loads capture files (pcap, pcapng,\nsnoop, NetXRay 2.x, Network Monitor 2.0) and graphs the bit rate, checksum errors\nand RTP loss per second. Includes the headless pelzwick-report command.")
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
# Library dependencies come from dpkg-shlibdeps; the font and the desktop's
# opener of the help manual (xdg-open) are plain package dependencies because
# nothing links them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libcap2-bin")
include(CPack)
