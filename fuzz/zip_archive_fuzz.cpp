// The install's archive reader on any file: the directory walked record by record, every entry
// read to its end (inflated, held to its declared size and checksum) as the package check and
// the extraction read them.
#include "install/archive_reader.h"
#include "install/entry_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = "/tmp/kelvarin-fuzz-archive-" + std::to_string(getpid()) + ".zip";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    ArchiveReader archive;
    if (!archive.open(path)) return 0;
    EntryReader reader(archive);
    std::unique_ptr<char[]> piece(new char[16 * 1024]);
    ZipRecord record;
    // A claimed size may be huge; a bounded number of pieces keeps one run short.
    for (int records = 0; records < 1000 && archive.nextRecord(record) > 0; ++records) {
        reader.open(record);
        int got = 0;
        for (int pieces = 0; pieces < 256 && (got = reader.read(piece.get(), 16 * 1024)) > 0; ++pieces) {
        }
        if (got == 0) reader.whole();
        reader.reason();
        reader.close();
    }
    return 0;
}
