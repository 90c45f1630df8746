/*
 * Prepares the contents of update packages for tests: it lays files out in a folder, zips them
 * through the shell, and supplies bytes to put in them, either a built program or seeded noise. A
 * matching record line can be made from the same bytes, with their SHA-256 and size.
 */
#include "tests/support/game_package.h"

#include "install/digest.h"
#include "tests/support/shell_command.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

namespace fs = std::filesystem;

namespace testsupport {

std::string makePackage(const std::string& folder, const std::vector<PackageFile>& files) {
    const std::string tree = folder + "/tree", zip = folder + "/package.zip";
    std::vector<std::string> topLevel;
    for (const PackageFile& file : files) {
        const std::string path = tree + "/" + file.name;
        fs::create_directories(fs::path(path).parent_path());
        writeFile(path, file.bytes);
        fs::permissions(path, static_cast<fs::perms>(file.mode));
        // "data/levels/a.map" gives "data"; a name without a slash is kept whole, as find then
        // returns npos. The linear search keeps first-use order.
        const std::string top = file.name.substr(0, file.name.find('/'));
        if (std::find(topLevel.begin(), topLevel.end(), top) == topLevel.end()) topLevel.push_back(top);
    }
    // Changing into the tree first makes the names in the zip relative to it.
    std::string command = "cd " + shellQuoted(tree) + " && zip -q -r " + shellQuoted(zip);
    for (const std::string& name : topLevel) command += " " + shellQuoted(name);
    const int status = std::system(command.c_str());
    if (status != 0) ADD_FAILURE() << command << " exited with " << status;
    return readFile(zip);
}

std::string standInGame() {
    return readFile(builtProgram("kelvarin-stand-in-game"));
}

std::string randomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

std::string recordEntryLine(const std::string& bytes, const char* mode, const std::string& name) {
    return "entry=" + hexDigest(Digest::Kind::Sha256, bytes) + " " + std::to_string(bytes.size()) + " " + mode + " " +
           name + "\n";
}

}  // namespace testsupport
