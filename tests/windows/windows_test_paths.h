// Where the Windows tests find the build machine's files, and the roaming folder they use.
#pragma once

#include <cstdlib>
#include <string>

namespace windowstest {

// A file of the source tree, through wine's drive Z:.
inline std::string sourceFile(const std::string& relative) {
    return std::string(KELVARIN_WINDOWS_SOURCES) + "/" + relative;
}

// A file of the build folder, through wine's drive Z:.
inline std::string builtFile(const std::string& relative) {
    return std::string(KELVARIN_WINDOWS_BINARIES) + "/" + relative;
}

inline std::string fixture(const std::string& name) {
    return std::string(KELVARIN_WINDOWS_FIXTURES) + "/" + name;
}

// The roaming application-data folder as the system's environment names it, a second source
// beside the shell's folder query.
inline std::string roamingFolder() {
    const char* value = std::getenv("APPDATA");
    return value ? std::string(value) : std::string();
}

}  // namespace windowstest
