# What `cmake --install` puts where on Linux, and the .deb and .tar.gz CPack makes of it:
#   bin/kelvarin-launcher                                   the launcher
#   share/applications/example.kelvarin.Launcher.desktop    the menu entry
#   share/metainfo/example.kelvarin.Launcher.metainfo.xml   the AppStream description
#   share/icons/hicolor/<n>x<n>/apps/kelvarin-launcher.png  the icon, 16 to 256 pixels
#   share/man/man6/kelvarin-launcher.6.gz                   the manual page
#   share/doc/kelvarin-launcher/{copyright,changelog.gz}    what Debian's policy asks of a package
# The .tar.gz is a per-user install that updates itself, in place of bin/kelvarin-launcher:
#   bin/kelvarin-launcher                                   the starter (runs the active version)
#   lib/kelvarin-launcher/versions/<version>/kelvarin-launcher   the launcher
#   lib/kelvarin-launcher/active                            the pointer naming the active version
# The packages are built with `cpack` in the build folder; `cmake --install` installs the
# .deb's form.
set(KELVARIN_APP_ID example.kelvarin.Launcher)
set(package_dir ${CMAKE_CURRENT_LIST_DIR})
set(package_build ${CMAKE_BINARY_DIR}/package-files)

# The icons come from the launcher's own icon art, scaled by the asset generator.
set(icon_sizes 16 32 48 64 128 256)
set(icon_files "")
foreach(size ${icon_sizes})
  list(APPEND icon_files ${package_build}/hicolor/${size}x${size}/apps/kelvarin-launcher.png)
endforeach()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(OUTPUT ${icon_files}
  COMMAND ${Python3_EXECUTABLE} -B ${KELVARIN_ASSETS_DIR}/make_assets.py --hicolor ${package_build}/hicolor
  DEPENDS ${KELVARIN_ASSETS_DIR}/make_assets.py ${KELVARIN_ASSETS_DIR}/icon16.txt
  COMMENT "Scaling the launcher's icon for the hicolor theme")

configure_file(${package_dir}/${KELVARIN_APP_ID}.metainfo.xml.in ${package_build}/${KELVARIN_APP_ID}.metainfo.xml @ONLY)
configure_file(${package_dir}/kelvarin-launcher.6 ${package_build}/kelvarin-launcher.6 @ONLY)
configure_file(${package_dir}/changelog.in ${package_build}/changelog @ONLY)
# Debian keeps manual pages and changelogs compressed, gzip -9n so the bytes do not depend on the time.
add_custom_command(OUTPUT ${package_build}/kelvarin-launcher.6.gz ${package_build}/changelog.gz
  COMMAND gzip -9nkf ${package_build}/kelvarin-launcher.6 ${package_build}/changelog
  DEPENDS ${package_build}/kelvarin-launcher.6 ${package_build}/changelog)
add_custom_target(kelvarin_package_files ALL
  DEPENDS ${icon_files} ${package_build}/kelvarin-launcher.6.gz ${package_build}/changelog.gz)

include(GNUInstallDirs)
install(TARGETS kelvarin-launcher RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT system)
# The per-user form: its pointer names the version this build carries.
set(launcher_versions lib/kelvarin-launcher)
file(WRITE ${package_build}/active "kelvarin-launcher-pointer 1\nactive=${KELVARIN_LAUNCHER_VERSION}\nserial=0\n"
     "previous=\nprevious_serial=0\nfailed_starts=0\ngood_starts=0\nrefused= 0\n")
install(PROGRAMS $<TARGET_FILE:kelvarin-starter> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME kelvarin-launcher
        COMPONENT peruser EXCLUDE_FROM_ALL)
install(TARGETS kelvarin-launcher RUNTIME DESTINATION ${launcher_versions}/versions/${KELVARIN_LAUNCHER_VERSION}
        COMPONENT peruser EXCLUDE_FROM_ALL)
install(FILES ${package_build}/active DESTINATION ${launcher_versions} COMPONENT peruser EXCLUDE_FROM_ALL)
install(FILES ${package_dir}/${KELVARIN_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${package_build}/${KELVARIN_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size ${icon_sizes})
  install(FILES ${package_build}/hicolor/${size}x${size}/apps/kelvarin-launcher.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${package_build}/kelvarin-launcher.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
install(FILES ${package_dir}/copyright ${package_build}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelvarin-launcher)

set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_PACKAGE_NAME kelvarin-launcher)
set(CPACK_PACKAGE_VENDOR Kelvarin)
set(CPACK_PACKAGE_CONTACT "Kelvarin <${KELVARIN_CONTACT_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "launcher that keeps the game Kelvarin up to date")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SOURCE kelvarin-launcher)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# "misc", not "games": that section's policy wants programs in /usr/games, and the launcher goes
# where players' shells and the README look for it, /usr/bin.
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The extended description, below the summary line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The Kelvarin Launcher asks the game's update server whether a newer game
package exists, offers it, downloads and unpacks it into the player's data
folder and starts the game. Removing the launcher keeps the game and its saves.")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_SYSTEM_PROCESSOR ${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_KELVARIN_BUILD_DIR ${CMAKE_BINARY_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${package_dir}/cpack_per_generator.cmake)
include(CPack)
