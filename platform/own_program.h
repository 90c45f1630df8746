// The launcher's own program: where it lies, how it hands over to another version of itself,
// and how it runs one to see whether it works. Used by the starter, which links no window
// library, and by the self-update.
#pragma once

#include "platform/result.h"

#include <string>
#include <vector>

namespace platform {

// The full path of the running program; empty when the system cannot tell.
std::string runningProgramPath();

// The file name a program called stem has on this system: stem, plus ".exe" on Windows.
std::string programFileName(const std::string& stem);

// The folder that holds the versions of a per-user install, ending in a separator, for the
// starter at starterPath: on Windows the starter's own folder (the installer's), elsewhere
// <prefix>/lib/kelvarin-launcher/ for a starter at <prefix>/bin/.
std::string versionsRootForStarter(const std::string& starterPath);

// Hands this process over to program, with the same arguments after the program's name
// (arguments[0] is the starter's own name and is replaced) and the same working folder and
// environment. POSIX: the process becomes the program (exec). Windows: the program is started
// and this process waits for it and takes its exit code. Returns only on failure, or with the
// program's exit code where it waited.
Result handOverTo(const std::string& program, const std::vector<std::string>& arguments, int& exitCode);

// Runs program with arguments (its name is put first), its standard output and error going to
// this process's, and waits at most timeoutMs for it to end; one that runs longer is killed.
// Success with exitCode set when it ended on its own; failure "did not end within N ms" or the
// reason it could not be started.
Result runAndWait(const std::string& program, const std::vector<std::string>& arguments, int timeoutMs,
                  int& exitCode);

// Whether this user may make and remove files in folder: false for a folder a package manager
// installed (/usr/bin), true for a per-user install.
bool userMayWrite(const std::string& folder);

// Waits for milliseconds: the bounded retries of a denied rename wait between attempts.
void pause(int milliseconds);

}  // namespace platform
