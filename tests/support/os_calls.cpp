#include "tests/support/os_calls.h"

#include <cstdlib>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace testsupport::os {

void setEnvironment(const char* name, const char* value) {
#ifdef _WIN32
    // An empty value removes the variable from the C run-time's environment.
    _putenv_s(name, value ? value : "");
#else
    if (value) setenv(name, value, 1);
    else unsetenv(name);
#endif
}

int descriptorOf(std::FILE* file) {
#ifdef _WIN32
    return _fileno(file);
#else
    return fileno(file);
#endif
}

int duplicateDescriptor(int fd) {
#ifdef _WIN32
    return _dup(fd);
#else
    return dup(fd);
#endif
}

void redirectDescriptor(int source, int target) {
#ifdef _WIN32
    _dup2(source, target);
#else
    dup2(source, target);
#endif
}

void closeDescriptor(int fd) {
#ifdef _WIN32
    _close(fd);
#else
    close(fd);
#endif
}

}  // namespace testsupport::os
