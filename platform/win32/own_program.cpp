// The running program, hand-over and a bounded wait for a child, on Windows.
#include "platform/own_program.h"

#include "platform/win32/wide_text.h"

#include <windows.h>

namespace platform {

namespace {

std::wstring quoted(const std::wstring& text) {
    return L"\"" + text + L"\"";
}

// The command line after the program's name, as the system gave it to this process.
std::wstring argumentsAfterProgramName() {
    const wchar_t* line = GetCommandLineW();
    if (*line == L'"') {
        ++line;
        while (*line && *line != L'"') ++line;
        if (*line) ++line;
    } else {
        while (*line && *line != L' ' && *line != L'\t') ++line;
    }
    return line;
}

// Starts the command line and waits at most timeoutMs (INFINITE: for ever) for its end.
Result startAndWait(const std::string& program, std::wstring commandLine, DWORD timeoutMs, int& exitCode) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(widened(program).c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return failure(program + ": error " + std::to_string(GetLastError()));
    }
    CloseHandle(process.hThread);
    const DWORD waited = WaitForSingleObject(process.hProcess, timeoutMs);
    if (waited != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hProcess);
        return failure("did not end within " + std::to_string(timeoutMs) + " ms");
    }
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    exitCode = static_cast<int>(code);
    return success();
}

}  // namespace

std::string runningProgramPath() {
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) return std::string();
    path.resize(length);
    return narrowed(path);
}

std::string programFileName(const std::string& stem) {
    return stem + ".exe";
}

std::string versionsRootForStarter(const std::string& starterPath) {
    const std::size_t slash = starterPath.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".\\") : starterPath.substr(0, slash + 1);
}

Result handOverTo(const std::string& program, const std::vector<std::string>&, int& exitCode) {
    return startAndWait(program, quoted(widened(program)) + argumentsAfterProgramName(), INFINITE, exitCode);
}

Result runAndWait(const std::string& program, const std::vector<std::string>& arguments, int timeoutMs,
                  int& exitCode) {
    std::wstring line = quoted(widened(program));
    for (const std::string& argument : arguments) line += L" " + quoted(widened(argument));
    return startAndWait(program, line, static_cast<DWORD>(timeoutMs), exitCode);
}

bool userMayWrite(const std::string& folder) {
    // Access rights are not the whole story on Windows (a folder may refuse new files through
    // its list alone): a file made and removed again tells.
    std::wstring probe = widened(folder);
    if (!probe.empty() && probe.back() != L'\\' && probe.back() != L'/') probe += L'\\';
    probe += L".kelvarin-write-probe";
    HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

void pause(int milliseconds) {
    Sleep(static_cast<DWORD>(milliseconds));
}

}  // namespace platform
