// Installs one zip archive the way the update worker installs the package: staged, switched
// into place and flushed, with a version record as its final file.
//
//   kelvarin-bench-install ARCHIVE DATA_FOLDER
//
// Exits 0 when the install succeeded, 1 otherwise.
#include "install/staged_install.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ARCHIVE DATA_FOLDER\n", argv[0]);
        return 2;
    }
    return installPackage(argv[1], argv[2], {{"version.md5", "bench"}}).ok ? 0 : 1;
}
