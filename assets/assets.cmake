# The window icon (203) and the atlas (300) reach the launcher as the PNG bytes of these files:
# on Windows as RCDATA resources of the .rc, elsewhere as a source generated at build time.
set(KELVARIN_ICON_PNG ${CMAKE_CURRENT_LIST_DIR}/icon16.png)
set(KELVARIN_ASSETS_DIR ${CMAKE_CURRENT_LIST_DIR})
set(KELVARIN_ATLAS_PNG ${CMAKE_CURRENT_LIST_DIR}/atlas.png)

# Gives target the embedded assets. Called where target is made: a generated source must come
# from a command of its own directory.
function(kelvarin_embed_assets target)
  if(WIN32)
    # Every program that links target carries the resources, so that the tests read back the
    # same RCDATA as the launcher. windres finds the files the .rc names through its include path.
    add_library(kelvarin_resources OBJECT ${KELVARIN_ASSETS_DIR}/kelvarin.rc)
    # The version resource takes the project's version from the generated launcher_version.h.
    target_include_directories(kelvarin_resources PRIVATE ${KELVARIN_ASSETS_DIR} ${CMAKE_BINARY_DIR}/generated)
    set_source_files_properties(${KELVARIN_ASSETS_DIR}/kelvarin.rc PROPERTIES OBJECT_DEPENDS
      "${KELVARIN_ICON_PNG};${KELVARIN_ATLAS_PNG};${KELVARIN_ASSETS_DIR}/kelvarin.ico;${KELVARIN_ASSETS_DIR}/kelvarin.manifest;${CMAKE_BINARY_DIR}/generated/launcher_version.h")
    target_sources(${target} INTERFACE $<TARGET_OBJECTS:kelvarin_resources>)
  else()
    set(embedded ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
    add_custom_command(
      OUTPUT ${embedded}
      COMMAND ${CMAKE_COMMAND} -DOUTPUT=${embedded} "-DIDS=203\\;300"
              "-DFILES=${KELVARIN_ICON_PNG}\\;${KELVARIN_ATLAS_PNG}"
              -P ${CMAKE_SOURCE_DIR}/cmake/embed_files.cmake
      DEPENDS ${KELVARIN_ICON_PNG} ${KELVARIN_ATLAS_PNG} ${CMAKE_SOURCE_DIR}/cmake/embed_files.cmake
      COMMENT "Embedding the icon and atlas PNGs")
    target_sources(${target} PRIVATE ${embedded})
  endif()
endfunction()
