// Starting the game on Windows: the shell's "open", as a double click would.
#include "platform/process.h"

#include "platform/win32/wide_text.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

namespace platform {

Result startProgram(const std::string& file, const std::string& workingDirectory) {
    // The shell may hand the start to extensions that use COM, so it wants COM set up on the
    // calling thread first.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    HINSTANCE result = ShellExecuteW(nullptr, L"open", widened(file).c_str(), nullptr,
                                     widened(workingDirectory).c_str(), SW_SHOWNORMAL);
    Result started = success();
    // ShellExecuteW reports success as a value above 32, and a failure as its error code.
    INT_PTR code = reinterpret_cast<INT_PTR>(result);
    if (code <= 32) started = failure("Windows error " + std::to_string(code));
    if (SUCCEEDED(com)) CoUninitialize();
    return started;
}

}  // namespace platform
