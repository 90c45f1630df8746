// Runs a command line through /bin/sh, as a person would type it, and keeps what it printed.
#pragma once

#include <string>

namespace testsupport {

struct CommandResult {
    int status = -1;     // the exit status; -1 when the shell could not run or a signal ended it
    std::string output;  // standard output and standard error, interleaved as written
};

CommandResult runCommand(const std::string& commandLine);

// The text as one shell word: single-quoted, inner single quotes escaped.
std::string shellQuoted(const std::string& text);

}  // namespace testsupport
