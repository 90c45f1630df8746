// The starter: the small program the shortcut and the menu entry run. It starts the active
// launcher version of its install with the same arguments and working folder, counting the
// starts of a newly active version and rolling back one that failed to start twice. It links
// no window library and changes rarely; a running starter is never replaced.
#include "platform/own_program.h"
#include "selfupdate/start_count.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::string root = platform::versionsRootForStarter(platform::runningProgramPath());
    // Asking for the version is not a start of the launcher: it is not counted.
    const bool counted = !(argc > 1 && std::string(argv[1]) == "--version");
    const std::string program = chooseVersionToStart(root, counted);
    if (program.empty()) {
        std::fprintf(stderr, "kelvarin-launcher: no launcher version to start in %s\n", root.c_str());
        return 1;
    }
    // The lines above reach the log before the version's own.
    std::fflush(nullptr);
    int exitCode = 1;
    platform::Result handed = platform::handOverTo(program, std::vector<std::string>(argv, argv + argc), exitCode);
    if (!handed) {
        std::fprintf(stderr, "kelvarin-launcher: %s\n", handed.reason.c_str());
        return 1;
    }
    return exitCode;
}
