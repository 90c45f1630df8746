# The window icon (203) and the atlas (300) reach the launcher as the PNG bytes of these files:
# on Windows as RCDATA resources of the .rc, elsewhere as a source generated at build time.
set(KELVARIN_ICON_PNG ${CMAKE_CURRENT_LIST_DIR}/icon16.png)
set(KELVARIN_ATLAS_PNG ${CMAKE_CURRENT_LIST_DIR}/atlas.png)

if(WIN32)
  set(KELVARIN_WINDOWS_RESOURCES ${CMAKE_CURRENT_LIST_DIR}/kelvarin.rc)
else()
  set(embedded ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
  add_custom_command(
    OUTPUT ${embedded}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${embedded} "-DIDS=203\\;300"
            "-DFILES=${KELVARIN_ICON_PNG}\\;${KELVARIN_ATLAS_PNG}"
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_files.cmake
    DEPENDS ${KELVARIN_ICON_PNG} ${KELVARIN_ATLAS_PNG} ${CMAKE_SOURCE_DIR}/cmake/embed_files.cmake
    COMMENT "Embedding the icon and atlas PNGs")
  target_sources(kelvarin_core PRIVATE ${embedded})
endif()
