// A player whose folders have names outside the ANSI code page (Greek and Japanese on a Western
// code page): the data folder, the game check and start, the temporary folder, the files and
// the extraction all work on such paths. The roaming folder is redirected there through the
// user's shell-folder setting, as a profile with such a name has it.
#include "install/data_folder.h"
#include "install/extract_package.h"
#include "install/game_launch.h"
#include "platform/files.h"
#include "tests/support/test_support.h"
#include "tests/windows/windows_test_paths.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace testsupport;
using namespace windowstest;
namespace fs = std::filesystem;

namespace {

const std::string unicodeName = u8"Kelvarin-Ωμέγα-日本";

std::wstring wide(const std::string& utf8) {
    return fs::u8path(utf8).wstring();
}

std::string readUtf8Path(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sets a value of the user's shell folders and puts the old one back.
class ScopedShellFolder {
public:
    ScopedShellFolder(const wchar_t* name, const std::wstring& value) : m_name(name) {
        RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                      0, KEY_READ | KEY_WRITE, &m_key);
        DWORD size = sizeof m_old;
        m_hadOld = RegQueryValueExW(m_key, name, nullptr, &m_type, reinterpret_cast<BYTE*>(m_old), &size) == ERROR_SUCCESS;
        m_oldSize = size;
        RegSetValueExW(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    ~ScopedShellFolder() {
        if (m_hadOld) RegSetValueExW(m_key, m_name, 0, m_type, reinterpret_cast<const BYTE*>(m_old), m_oldSize);
        else RegDeleteValueW(m_key, m_name);
        RegCloseKey(m_key);
    }
    ScopedShellFolder(const ScopedShellFolder&) = delete;
    ScopedShellFolder& operator=(const ScopedShellFolder&) = delete;

private:
    const wchar_t* m_name;
    HKEY m_key = nullptr;
    wchar_t m_old[1024] = {};
    DWORD m_oldSize = 0;
    DWORD m_type = REG_EXPAND_SZ;
    bool m_hadOld = false;
};

class UnicodeUser : public ::testing::Test {
protected:
    TempDir base;
    const std::string user = base.path() + "\\" + unicodeName;
    const std::string roaming = user + "\\AppData\\Roaming";
    bool made = fs::create_directories(fs::u8path(roaming));
    ScopedShellFolder appData{L"AppData", wide(roaming)};

    std::string dataFolder() const { return roaming + "\\Kelvarin"; }

    void TearDown() override {
        // A started game holds its working directory until its process is gone.
        std::error_code error;
        for (int attempt = 0; attempt < 500; ++attempt) {
            fs::remove_all(fs::u8path(user), error);
            if (!error) return;
            Sleep(20);
        }
    }
};

}  // namespace

TEST_F(UnicodeUser, DataFolderGameCheckAndGameStart) {
    ASSERT_TRUE(made);
    {
        StdoutCapture out;
        EXPECT_EQ(getDataFolder(), dataFolder() + "\\");
        EXPECT_EQ(out.text(), "Directory does not exist.\nSuccessfully created directory: " + dataFolder() + "\n");
    }
    EXPECT_TRUE(fs::is_directory(fs::u8path(dataFolder())));
    fs::copy_file(fs::u8path(builtFile("tests/kelvarin-stand-in-game.exe")),
                  fs::u8path(dataFolder() + "\\Kelvarin Lite.exe"));
    {
        StdoutCapture out;
        EXPECT_TRUE(checkIfGameExists("Kelvarin Lite.exe"));
        EXPECT_EQ(out.text(), "checkIfGameExists() == 1\n");
    }
    StdoutCapture out;
    EXPECT_TRUE(executeGame("Kelvarin Lite.exe").ok);
    EXPECT_EQ(out.text(), "executeGame()\n");
    const std::string record = dataFolder() + "\\game-started.txt";
    std::string recorded;
    for (int i = 0; i < 3000 && recorded.empty(); ++i) {
        recorded = readUtf8Path(record);
        if (recorded.empty()) Sleep(20);
    }
    EXPECT_EQ(recorded, dataFolder()) << "the stand-in game did not start there";
}

// The temporary folder follows TMP to such a folder; a package copied there unpacks into the
// data folder, its files written where their names say.
TEST_F(UnicodeUser, TemporaryFolderAndExtraction) {
    ASSERT_TRUE(made);
    const std::string temporary = user + "\\Temp";
    fs::create_directories(fs::u8path(temporary));
    wchar_t oldTmp[1024] = {};
    DWORD oldLength = GetEnvironmentVariableW(L"TMP", oldTmp, 1024);
    SetEnvironmentVariableW(L"TMP", wide(temporary).c_str());
    EXPECT_EQ(getTempFolder(), temporary + "\\");
    SetEnvironmentVariableW(L"TMP", oldLength > 0 ? oldTmp : nullptr);

    const std::string package = temporary + "\\test.zip";
    fs::copy_file(fs::u8path(fixture("nested.zip")), fs::u8path(package));
    const std::string destination = roaming + "\\Kelvarin\\";
    fs::create_directories(fs::u8path(destination));
    StdoutCapture out;
    EXPECT_TRUE(extractPackage(package, destination));
    out.text();
    EXPECT_EQ(readUtf8Path(destination + "a\\b\\c.txt"), "hello");
}

// The platform's own file functions on such paths: folders with their parents, a new file, an
// open, a replacement, the free space and a removal.
TEST_F(UnicodeUser, PlatformFileFunctions) {
    const std::string folder = user + "\\" + unicodeName + "\\deeper";
    ASSERT_TRUE(platform::createMissingFolders(folder).ok);
    EXPECT_EQ(platform::pathKind(folder), platform::PathKind::Directory);
    EXPECT_GT(platform::availableSpace(folder), 0);

    const std::string part = folder + "\\test.zip.part", whole = folder + "\\test.zip";
    for (int round = 0; round < 2; ++round) {  // the second round finds a stale part file
        std::FILE* file = platform::createNewFile(part);
        ASSERT_NE(file, nullptr);
        std::fputs("package", file);
        std::fclose(file);
    }
    ASSERT_TRUE(platform::replaceFile(part, whole).ok);
    EXPECT_EQ(platform::pathKind(part), platform::PathKind::Missing);
    std::FILE* file = platform::openFile(whole, "rb");
    ASSERT_NE(file, nullptr);
    char bytes[16] = {};
    EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, file), 7u);
    std::fclose(file);
    EXPECT_EQ(std::string(bytes), "package");
    EXPECT_TRUE(platform::removeFile(whole).ok);
    EXPECT_EQ(platform::pathKind(whole), platform::PathKind::Missing);
}
