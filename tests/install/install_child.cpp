// Runs one staged install in a process of its own, for tests that kill it part way:
//   kelvarin-install-child <package.zip> <data folder> <version>
// Writes "switching" to standard error (unbuffered) when the switch begins; exits 0 when the
// install succeeded, 1 when it failed.
#include "install/staged_install.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <package.zip> <data folder> <version>\n", argv[0]);
        return 2;
    }
    InstallEvents events;
    events.switching = [] { std::fputs("switching\n", stderr); };
    platform::Result result = installPackage(argv[1], argv[2], {{"version.md5", argv[3]}}, events);
    return result.ok ? 0 : 1;
}
