# The Windows build links SFML and OpenSSL statically, as scripts/build-windows built them
# under KELVARIN_WINDOWS_DEPS; zlib and OpenGL come from the MinGW toolchain.
set(SFML_STATIC_LIBRARIES TRUE)

