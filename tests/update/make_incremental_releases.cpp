// Makes the incremental update tests' releases below the folder named on the command line, once
// for a CTest run (the fixture incremental_releases); see incremental_releases.h.
#include "tests/update/incremental_releases.h"

#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    // What an earlier run left is made again: its tests may have been built from other sources.
    std::filesystem::remove_all(argv[1]);
    const std::string failure = incremental::makeIncrementalReleases(argv[1]);
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 1;
    }
    std::printf("releases made in %s\n", argv[1]);
    return 0;
}
