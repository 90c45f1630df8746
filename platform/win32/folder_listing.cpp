// Folder listing on Windows: FindFirstFileW.
#include "platform/folder_listing.h"

#include "platform/win32/wide_text.h"

#include <windows.h>

namespace platform {

// Lists the bare name of each entry in a folder, subfolders included, by asking for everything
// that matches "*"; a folder that cannot be searched gives the same empty list as one with nothing
// in it.
std::vector<std::string> folderNames(const std::string& folder) {
    std::vector<std::string> names;
    std::string pattern = folder;
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    WIN32_FIND_DATAW found;
    HANDLE listing = FindFirstFileW(widened(pattern + "*").c_str(), &found);
    if (listing == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(narrowed(name));
    } while (FindNextFileW(listing, &found));
    FindClose(listing);
    return names;
}

}  // namespace platform
