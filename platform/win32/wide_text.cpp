/*
 * Both directions call the system converter twice with the same arguments: the first call only
 * measures, the second fills a string of exactly that size.
 */
#include "platform/win32/wide_text.h"

#include <windows.h>

namespace platform {

std::wstring widened(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    // Passing the length explicitly keeps a terminator out of the count, so the result has no
    // extra zero at its end and zeros inside the text are converted like other characters.
    const int length = static_cast<int>(utf8.size());
    int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
    if (needed <= 0) return std::wstring();
    std::wstring utf16(static_cast<std::size_t>(needed), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, utf16.data(), needed);
    return utf16;
}

std::string narrowed(const std::wstring& utf16) {
    if (utf16.empty()) return std::string();
    const int length = static_cast<int>(utf16.size());
    int needed = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return std::string();
    std::string utf8(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), length, utf8.data(), needed, nullptr, nullptr);
    return utf8;
}

}  // namespace platform
