// A wine prefix of a test's own, copied from the Windows build's prefix, so that each test has
// its own wine server, registry and user folders.
#pragma once

#include "tests/support/shell_command.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace windowstest {

namespace fs = std::filesystem;

// Windows programs end their lines with "\r\n"; the tests compare lines ending in "\n".
inline std::string withoutCarriageReturns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// A wine prefix of the test's own, so that each launcher has its own wine server on its own
// display and its own roaming folder. The build's prefix is copied as hard links (wine never
// rewrites its DLLs in place); the registry files, which wine does rewrite, are real copies.
class WinePrefix {
public:
    // buildDir: the Windows build folder (scripts/build-windows) whose prefix is copied.
    WinePrefix(const std::string& path, const std::string& buildDir) : m_path(path) {
        const std::string source = buildDir + "/wineprefix";
        fs::copy(source, m_path,
                 fs::copy_options::recursive | fs::copy_options::create_hard_links | fs::copy_options::copy_symlinks);
        for (const auto& entry : fs::directory_iterator(source)) {
            if (entry.path().extension() != ".reg") continue;
            fs::path copy = fs::path(m_path) / entry.path().filename();
            fs::remove(copy);
            fs::copy_file(entry.path(), copy);
        }
        for (const auto& user : fs::directory_iterator(fs::path(m_path) / "drive_c/users")) {
            if (user.path().filename() != "Public") m_user = user.path().string();
        }
        fs::remove_all(dataFolder());
    }
    ~WinePrefix() {
        // Ends the launcher, a started game and wine's own services of this prefix.
        std::system(("WINEPREFIX=" + testsupport::shellQuoted(m_path) + " wineserver -k >/dev/null 2>&1").c_str());
        // Removed here, links and all, before the temporary folder's clean-up would change
        // modes through them: the files are shared with the build's prefix, and drive Z: is "/".
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    WinePrefix(const WinePrefix&) = delete;
    WinePrefix& operator=(const WinePrefix&) = delete;

    const std::string& path() const { return m_path; }
    // The user's profile folder, as this machine and as the Windows programs see it.
    const std::string& userFolder() const { return m_user; }
    std::string windowsUserFolder() const { return "C:\\users\\" + fs::path(m_user).filename().string(); }
    std::string dataFolder() const { return m_user + "/AppData/Roaming/Kelvarin"; }
    std::string windowsDataFolder() const {
        return windowsUserFolder() + "\\AppData\\Roaming\\Kelvarin";
    }
    std::string temporaryFolder() const { return m_user + "/Temp"; }

    // Runs a Windows program (wine's own command line: the program and its arguments, each
    // shell-quoted) in this prefix without a display, and waits until every process of the
    // prefix has ended: an uninstaller hands its work to a copy of itself and returns at once.
    testsupport::CommandResult runProgram(const std::string& wineArguments) const {
        const std::string prefix = "WINEPREFIX=" + testsupport::shellQuoted(m_path);
        return testsupport::runCommand("unset DISPLAY; export " + prefix +
                                       " WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=\n"
                                       "wine " + wineArguments + "; status=$?; wineserver -w; exit $status");
    }

private:
    std::string m_path;
    std::string m_user;
};

}  // namespace windowstest
