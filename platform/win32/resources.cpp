// Embedded bytes on Windows: the executable's own RCDATA resources.
#include "platform/resources.h"

#include <windows.h>

namespace platform {

ResourceBlock embeddedResource(int id) {
    HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(10) /* RT_RCDATA */);
    if (!found) return {nullptr, 0};
    DWORD size = SizeofResource(nullptr, found);
    HGLOBAL loaded = LoadResource(nullptr, found);
    if (!loaded) return {nullptr, 0};
    return {LockResource(loaded), static_cast<std::size_t>(size)};
}

}  // namespace platform
