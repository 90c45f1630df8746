# Read by cpack for each package it makes. The .tar.gz is a prefix tree (bin/, lib/, share/) to
# unpack below ~/.local, a per-user install that updates itself; the .deb installs below /usr and
# apt updates it. Everything else (the menu entry, icons, manual) is the same in both.
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(form peruser)
else()
  set(form system)
endif()
set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_KELVARIN_BUILD_DIR};KelvarinLauncher;Unspecified;/;${CPACK_KELVARIN_BUILD_DIR};KelvarinLauncher;${form};/")
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/")
  set(CPACK_PACKAGE_FILE_NAME "kelvarin-launcher-${CPACK_PACKAGE_VERSION}-linux-${CPACK_SYSTEM_PROCESSOR}")
endif()
