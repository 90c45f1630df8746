// The MD5 of some bytes as coreutils' md5sum writes it: the version string the publisher gives
// a package, computed by a tool the launcher does not share code with.
#pragma once

#include <string>

namespace testsupport {

// 32 lower-case hex digits; empty when md5sum could not run.
std::string md5sumOf(const std::string& bytes);

}  // namespace testsupport
