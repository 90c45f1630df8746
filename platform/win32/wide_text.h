// The launcher keeps paths as UTF-8; the system's wide functions take UTF-16. Conversions for
// the Windows sources of the platform layer only.
#pragma once

#include <string>

namespace platform {

// Text that is not valid UTF-8 (or UTF-16) converts to an empty string, which no system call
// takes for an existing path.
std::wstring widened(const std::string& utf8);
std::string narrowed(const std::wstring& utf16);

}  // namespace platform
