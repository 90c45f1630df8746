// The translation unit that compiles the test programs' shared precompiled headers (see
// kelvarin_test_headers in tests/CMakeLists.txt); it holds no code of its own.
