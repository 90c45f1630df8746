/*
 * Runs a command line in a shell with its output sent to a temporary file, which is read back
 * before the folder goes.
 */
#include "tests/support/shell_command.h"

#include "tests/support/test_support.h"

#include <sys/wait.h>

#include <cstdlib>

namespace testsupport {

CommandResult runCommand(const std::string& commandLine) {
    TempDir files;
    const std::string log = files / "output";
    // The newline before the brace ends a trailing comment in commandLine, which would otherwise
    // swallow it.
    int raw = std::system(("{ " + commandLine + "\n} >" + shellQuoted(log) + " 2>&1 </dev/null").c_str());
    CommandResult result;
    result.status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.output = readFile(log);
    return result;
}

std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace testsupport
