// kelvarin-chunk-store FOLDER FILE...: writes the chunk store of the files into FOLDER (see
// chunk_store_writer.h) and prints "top <sha256 hex> <size> <file name>" for the publisher to
// sign. Exit status 0 on success, 1 with a line on standard error otherwise.
#include "chunks/chunk_store_writer.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: kelvarin-chunk-store FOLDER FILE...\n");
        return 2;
    }
    std::vector<std::string> files(argv + 2, argv + argc);
    WrittenStore written;
    platform::Result result = writeChunkStore(files, argv[1], written);
    if (!result) {
        std::fprintf(stderr, "kelvarin-chunk-store: %s\n", result.reason.c_str());
        return 1;
    }
    std::printf("top %s %llu %s\n", written.topHash.c_str(), static_cast<unsigned long long>(written.topSize),
                written.topName.c_str());
    return 0;
}
