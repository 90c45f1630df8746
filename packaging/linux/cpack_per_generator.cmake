# Read by cpack for each package it makes. The .tar.gz is a prefix tree (bin/, share/) to
# unpack below /usr/local or ~/.local, where the .deb installs below /usr.
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/")
  set(CPACK_PACKAGE_FILE_NAME "kelvarin-launcher-${CPACK_PACKAGE_VERSION}-linux-${CPACK_SYSTEM_PROCESSOR}")
endif()
