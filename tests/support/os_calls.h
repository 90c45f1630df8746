// The few C run-time calls whose names differ between POSIX and Windows, so that the test
// helpers build for both. Only this seam knows which system it is on.
#pragma once

#include <cstdio>

namespace testsupport::os {

// Sets an environment variable, or removes it when value is nullptr.
void setEnvironment(const char* name, const char* value);

// File descriptor calls: the descriptor of a stream, duplicate, make target refer to source's
// file, close.
int descriptorOf(std::FILE* file);
int duplicateDescriptor(int fd);
void redirectDescriptor(int source, int target);
void closeDescriptor(int fd);

}  // namespace testsupport::os
