// Unpacks one zip archive the way the update worker unpacks the package.
//
//   kelvarin-bench-extract ARCHIVE DESTINATION
//
// Exits 0 when every entry was written, 1 otherwise.
#include "install/extract_package.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ARCHIVE DESTINATION\n", argv[0]);
        return 2;
    }
    return extractPackage(argv[1], argv[2]) ? 0 : 1;
}
