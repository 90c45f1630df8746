# Run by cpack after it staged the package's files (CPACK_PRE_BUILD_SCRIPTS): puts the program
# KELVARIN_PACKAGED_PROGRAM in place of the launcher, so that a test can package the loopback
# build of the launcher with everything else as shipped.
set(staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/bin/kelvarin-launcher")
if(NOT EXISTS "${staged}")
  message(FATAL_ERROR "no launcher staged at ${staged}")
endif()
file(COPY_FILE "${KELVARIN_PACKAGED_PROGRAM}" "${staged}")
