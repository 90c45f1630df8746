// Runs one staged install in a process of its own, for tests that kill it part way:
//   kelvarin-install-child <package.zip> <data folder> <version>
//   kelvarin-install-child --built <source folder> <data folder> <version>
// The second form installs every file below the source folder through installBuiltFiles, each
// file put together in the staging folder a few KiB at a time, as a chunk update rebuilds
// files. Writes "switching" to standard error (unbuffered) when the switch begins; exits 0 when
// the install succeeded, 1 when it failed.
#include "install/staged_install.h"
#include "platform/files.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace {

platform::Result copyInPieces(const std::string& from, const std::string& to) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> source(platform::openFile(from, "rb"), std::fclose);
    std::unique_ptr<std::FILE, decltype(&std::fclose)> target(platform::createNewFile(to), std::fclose);
    if (!source || !target) return platform::lastSystemError();
    char piece[4096];
    for (std::size_t got; (got = std::fread(piece, 1, sizeof piece, source.get())) > 0;) {
        if (std::fwrite(piece, 1, got, target.get()) != got || std::fflush(target.get()) != 0) {
            return platform::lastSystemError();
        }
    }
    return platform::success();
}

platform::Result installBuilt(const std::string& source, const std::string& data, const std::string& version,
                              const InstallEvents& events) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(source)) {
        if (entry.is_regular_file()) names.push_back(std::filesystem::relative(entry.path(), source).generic_string());
    }
    return installBuiltFiles(
        names, [&](const std::string& name, const std::string& staged) { return copyInPieces(source + "/" + name, staged); },
        data, {{"version.md5", version}}, events);
}

}  // namespace

int main(int argc, char** argv) {
    const bool built = argc == 5 && std::strcmp(argv[1], "--built") == 0;
    if (argc != 4 && !built) {
        std::fprintf(stderr, "usage: %s [--built] <package.zip or source folder> <data folder> <version>\n", argv[0]);
        return 2;
    }
    InstallEvents events;
    events.switching = [] { std::fputs("switching\n", stderr); };
    if (built) return installBuilt(argv[2], argv[3], argv[4], events).ok ? 0 : 1;
    return installPackage(argv[1], argv[2], {{"version.md5", argv[3]}}, events).ok ? 0 : 1;
}
