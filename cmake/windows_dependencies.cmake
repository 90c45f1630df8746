# The Windows build links SFML and minizip statically, as scripts/build-windows built them
# under KELVARIN_WINDOWS_DEPS; zlib and OpenGL come from the MinGW toolchain.
set(SFML_STATIC_LIBRARIES TRUE)

find_library(KELVARIN_MINIZIP_LIBRARY minizip REQUIRED)
find_path(KELVARIN_MINIZIP_INCLUDE_DIR minizip/unzip.h REQUIRED)
add_library(minizip::minizip STATIC IMPORTED)
set_target_properties(minizip::minizip PROPERTIES
  IMPORTED_LOCATION ${KELVARIN_MINIZIP_LIBRARY}
  # Both spellings in use resolve: <minizip/unzip.h> and <unzip.h>.
  INTERFACE_INCLUDE_DIRECTORIES "${KELVARIN_MINIZIP_INCLUDE_DIR};${KELVARIN_MINIZIP_INCLUDE_DIR}/minizip"
  INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
