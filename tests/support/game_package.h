// Game packages as an update server hands them out: files written into a folder, then zipped by
// Info-ZIP's zip as a publisher would.
//
//   std::string zip = makePackage(dir.path(), {{"Kelvarin Lite.exe", standInGame(), 0755},
//                                              {"data/readme.txt", "version 2\n"}});
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct PackageFile {
    std::string name;  // path inside the package, folders separated by "/"
    std::string bytes;
    unsigned mode = 0644;  // permission bits, kept in the zip
};

// Writes the files below folder/tree (folders made as needed, each file with its mode) and zips
// them with Info-ZIP (zip -r) into folder/package.zip, the top-level names in the order of their
// first file (a folder brings its folder entry); returns the zip's bytes. A zip that fails is a
// failure of the running test.
std::string makePackage(const std::string& folder, const std::vector<PackageFile>& files);

// The bytes of the stand-in game (kelvarin-stand-in-game, built beside the tests): a program
// that records where it was started.
std::string standInGame();

// Bytes from a seeded generator, the same for the same seed; deflate cannot shrink them.
std::string randomBytes(std::size_t size, std::uint32_t seed);

// A release record's line for one file of its package: "entry=<sha256> <size> <mode> <name>".
std::string recordEntryLine(const std::string& bytes, const char* mode, const std::string& name);

}  // namespace testsupport
