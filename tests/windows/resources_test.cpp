// The bytes built into the Windows programs: RCDATA 203 and 300 as the running program reads
// them, and the shipped launcher's own resources (both PNGs, the application icon, the manifest,
// the version).
#include "launcher_version.h"
#include "platform/resources.h"
#include "tests/support/test_support.h"
#include "tests/windows/windows_test_paths.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <set>

using namespace testsupport;
using namespace windowstest;

namespace {

// Checks resources along three routes: the platform layer's lookup inside the running test
// program, raw Win32 lookups in the built launcher mapped as data, and the version API over the
// launcher's path. The first two are copied into strings, where a missing resource becomes an
// empty string, and compared with the source files or searched. The third is compared with the
// project's version macros.
std::string asBytes(const platform::ResourceBlock& block) {
    return block.data ? std::string(static_cast<const char*>(block.data), block.size) : std::string();
}

// The locked pointer is valid only while the module stays loaded, so the bytes are copied out. The
// explicit size keeps zero bytes inside binary data.
std::string resourceOf(HMODULE module, int id, LPCSTR type) {
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), type);
    if (!found) return std::string();
    HGLOBAL loaded = LoadResource(module, found);
    const char* data = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    return data ? std::string(data, SizeofResource(module, found)) : std::string();
}

// The icon sizes a group icon resource lists (an entry's width byte 0 means 256).
std::set<int> iconSizes(const std::string& group) {
    std::set<int> sizes;
    if (group.size() < 6) return sizes;
    // The 6-byte header holds the entry count as a little-endian 16-bit number at offset 4: bytes
    // 06 00 give 6.
    int count = static_cast<unsigned char>(group[4]) | static_cast<unsigned char>(group[5]) << 8;
    // Entries are 14 bytes each, and one cut off by the end is not read: with 80 bytes and a count
    // of 6, the fifth ends at 76 and is taken, the sixth would end at 90 and stops the loop.
    for (int i = 0; i < count && 6 + 14 * (i + 1) <= static_cast<int>(group.size()); ++i) {
        int width = static_cast<unsigned char>(group[6 + 14 * i]);
        sizes.insert(width == 0 ? 256 : width);
    }
    return sizes;
}

}  // namespace

TEST(WindowsResources, RunningProgramReadsBothPngsByteForByte) {
    std::string icon = readFile(sourceFile("assets/icon16.png"));
    std::string atlas = readFile(sourceFile("assets/atlas.png"));
    // Without these checks, an unreadable source file would equal a missing resource, both being
    // empty.
    ASSERT_FALSE(icon.empty());
    ASSERT_FALSE(atlas.empty());
    EXPECT_EQ(asBytes(platform::embeddedResource(platform::iconResource)), icon);
    EXPECT_EQ(asBytes(platform::embeddedResource(platform::atlasResource)), atlas);

    platform::ResourceBlock missing = platform::embeddedResource(999);
    EXPECT_EQ(missing.data, nullptr);
    EXPECT_EQ(missing.size, 0u);
}

TEST(WindowsResources, ShippedLauncherCarriesPngsIconAndManifest) {
    std::string exe = builtFile("kelvarin-launcher.exe");
    // Mapped as a data file, the launcher's code does not run, yet the handle works for resource
    // lookups.
    HMODULE launcher = LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(launcher, nullptr) << exe;

    EXPECT_EQ(resourceOf(launcher, 203, MAKEINTRESOURCEA(10)), readFile(sourceFile("assets/icon16.png")));
    EXPECT_EQ(resourceOf(launcher, 300, MAKEINTRESOURCEA(10)), readFile(sourceFile("assets/atlas.png")));

    std::set<int> sizes = iconSizes(resourceOf(launcher, 1, MAKEINTRESOURCEA(14) /* RT_GROUP_ICON */));
    // The set is ordered and drops repeated widths, so this counts distinct sizes, and its ends
    // are the smallest and largest.
    EXPECT_EQ(sizes.size(), 6u);
    EXPECT_EQ(sizes.empty() ? 0 : *sizes.begin(), 16);
    EXPECT_EQ(sizes.empty() ? 0 : *sizes.rbegin(), 256);

    std::string manifest = resourceOf(launcher, 1, MAKEINTRESOURCEA(24) /* RT_MANIFEST */);
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("uiAccess=\"false\""), std::string::npos) << manifest;
    FreeLibrary(launcher);
}

// What Windows shows in the file's properties: the version API over the shipped .exe gives the
// project's version, as numbers and as text.
TEST(WindowsResources, ShippedLauncherCarriesTheProjectVersion) {
    std::string exe = builtFile("kelvarin-launcher.exe");
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(exe.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version resource in " << exe;
    std::string info(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoA(exe.c_str(), 0, size, info.data()));

    // Receives a pointer into info, not a copy, so info must outlive it.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &fixedSize));
    ASSERT_EQ(fixedSize, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // Each DWORD packs two 16-bit parts: version 1.2.3 gives 0x00010002 here and 0x00030000 below,
    // the fourth part being 0.
    const DWORD expectedHigh = KELVARIN_VERSION_MAJOR << 16 | KELVARIN_VERSION_MINOR;
    const DWORD expectedLow = static_cast<DWORD>(KELVARIN_VERSION_PATCH) << 16;
    EXPECT_EQ(fixed->dwFileVersionMS, expectedHigh);
    EXPECT_EQ(fixed->dwFileVersionLS, expectedLow);
    EXPECT_EQ(fixed->dwProductVersionMS, expectedHigh);
    EXPECT_EQ(fixed->dwProductVersionLS, expectedLow);

    for (const char* name : {"FileVersion", "ProductVersion"}) {
        char* text = nullptr;
        UINT length = 0;
        // The key names the string table by language 0409 (US English) and code page 04B0
        // (Unicode); a table under another pair would not be found.
        std::string key = std::string("\\StringFileInfo\\040904B0\\") + name;
        ASSERT_TRUE(VerQueryValueA(info.data(), key.c_str(), reinterpret_cast<void**>(&text), &length)) << name;
        EXPECT_STREQ(text, KELVARIN_VERSION_TEXT) << name;
    }
}
