// The install journal's bytes: any name and content survive the round trip, and a journal
// that is not whole never reads as one.
#include "install/install_journal.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace testsupport;

namespace {

// Names and contents here imitate the journal's own syntax, so decoding succeeds only if each
// field is taken by its length and never by searching for a separator or line end.
InstallJournal hostileJournal() {
    InstallJournal journal;
    // The explicit length keeps the zero byte; built from the literal alone, the string would stop
    // after "a".
    const std::string nul("a\0b", 3);
    journal.folders = {{"levels", true}, {"new folder", false}, {"line\nend", false}, {"12:34", true}};
    // Among these are a complete file record, the end line, the header, a name longer than 65535
    // bytes and one that is not valid UTF-8.
    journal.files = {"game.exe", "levels/one.lvl", "F 3:abc\n", nul, "end", "kelvarin install journal 1",
                     std::string(70000, 'n'), "\xc3\xa9t\xc3\xa9/\xff\xfe.bin"};
    // version.md5 appears twice with different bytes and flags: repeated names must come back as
    // separate records in the same order.
    journal.finalFiles = {{"release.txt", "serial=7\nsig=..\n", true}, {"version.md5", "", false},
                          {"version.md5", std::string("\0\n\r:", 4), true}};
    return journal;
}

// Order counts as well as content. The sizes are compared first, which keeps the indexing of b
// below within its bounds.
bool sameJournal(const InstallJournal& a, const InstallJournal& b) {
    if (a.files != b.files || a.folders.size() != b.folders.size() || a.finalFiles.size() != b.finalFiles.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.folders.size(); ++i) {
        if (a.folders[i].name != b.folders[i].name || a.folders[i].existed != b.folders[i].existed) return false;
    }
    for (std::size_t i = 0; i < a.finalFiles.size(); ++i) {
        const JournalFinalFile &x = a.finalFiles[i], &y = b.finalFiles[i];
        if (x.name != y.name || x.bytes != y.bytes || x.existed != y.existed) return false;
    }
    return true;
}

}  // namespace

TEST(InstallJournal, AnyNameAndContentSurviveTheRoundTrip) {
    for (const InstallJournal& journal : {InstallJournal{}, hostileJournal()}) {
        std::optional<InstallJournal> read = decodeJournal(encodeJournal(journal));
        ASSERT_TRUE(read.has_value());
        EXPECT_TRUE(sameJournal(*read, journal));
    }
}

TEST(InstallJournal, AJournalThatIsNotWholeIsRefused) {
    const std::string whole = encodeJournal(hostileJournal());
    // Every cut short of the whole, as a write cut off by a crash would leave it.
    for (std::size_t length = 0; length < whole.size(); length += length < 200 ? 1 : 997) {
        // Lengths up to 200 are tried one by one, then 1197, 2194 and so on, which crosses the
        // 70000-byte name in about seventy decodes.
        EXPECT_FALSE(decodeJournal(whole.substr(0, length)).has_value()) << "cut at " << length;
    }
    struct Case {
        const char* label;
        std::string text;
    };
    std::string lengthTooLarge = whole;
    // Both texts are 12 characters long, so only the digit changes. Nine bytes counted from
    // "game.exe" take in the newline that should close the record. Were the record not found,
    // replace would throw instead of leaving the journal undamaged.
    lengthTooLarge.replace(lengthTooLarge.find("F 8:game.exe"), 12, "F 9:game.exe");
    // The header with its newline is 27 bytes, so the unknown record lands right after it, before
    // the end line. The huge length has twenty digits and exceeds what 64 bits can hold.
    const std::vector<Case> damaged = {
        {"bytes after the end line", whole + "x"},
        {"another header", "kelvarin install journal 2\nend\n"},
        {"an unknown record kind", encodeJournal({}).insert(27, "X 1:a\n")},
        {"a length that runs past its field", lengthTooLarge},
        {"a length without digits", "kelvarin install journal 1\nF :\nend\n"},
        {"a huge length", "kelvarin install journal 1\nF 99999999999999999999:a\nend\n"},
    };
    for (const Case& c : damaged) EXPECT_FALSE(decodeJournal(c.text).has_value()) << c.label;
}

// Recovery acts on every name: a name no package entry may have marks a journal the install
// never wrote, in every kind of record.
TEST(InstallJournal, NamesAPackageEntryCouldNotHaveAreRefused) {
    // Besides paths that climb out or are absolute, this covers names that resolve to the data
    // folder itself, such as "a/..", and the install's work names in other case or with a trailing
    // dot and space, which Windows takes for the same name.
    const std::vector<std::string> refused = {"../../victim/planted.txt", "a/../../x", "..", "/etc/x", "C:x",
                                              "", ".", "./", "a/..", ".kelvarin-staging/x", "./.kelvarin-journal",
                                              ".KELVARIN-BACKUP/x", ".kelvarin-partial. "};
    for (const std::string& name : refused) {
        for (int kind = 0; kind < 3; ++kind) {
            // One record per journal, so a refusal can only come from this name in this kind of
            // record.
            InstallJournal journal;
            if (kind == 0) journal.folders.push_back({name, false});
            if (kind == 1) journal.files.push_back(name);
            if (kind == 2) journal.finalFiles.push_back({name, "bytes", false});
            EXPECT_FALSE(decodeJournal(encodeJournal(journal)).has_value()) << "\"" << name << "\" as record " << kind;
        }
    }
    // ".." is refused only as a whole path component, so "..a" is an ordinary name, and the work
    // names are reserved only at the top of the data folder.
    for (const char* name : {"a/./b", "./levels/one.lvl", "..a/b..", "x/.kelvarin-staging"}) {
        InstallJournal journal;
        journal.files.push_back(name);
        EXPECT_TRUE(decodeJournal(encodeJournal(journal)).has_value()) << name;
    }
}

TEST(InstallJournal, WritingReplacesTheFileWholeAndLeavesNoPartialFile) {
    TempDir dir;
    const std::string path = dir / "journal";
    writeFile(path, "old");
    // The partial file lies in the same folder as its target, because a rename cannot cross file
    // systems.
    ASSERT_TRUE(writeDurably(path, dir / "partial", dir.path(), "new bytes").ok);
    EXPECT_EQ(readFile(path), "new bytes");
    EXPECT_FALSE(fileExists(dir / "partial"));

    // Into a folder in its place, the rename fails: the folder stays, no partial file either.
    std::filesystem::create_directory(dir / "folder");
    platform::Result failed = writeDurably(dir / "folder", dir / "partial", dir.path(), "x");
    EXPECT_FALSE(failed.ok);
    EXPECT_FALSE(failed.reason.empty());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
    EXPECT_FALSE(fileExists(dir / "partial"));
}
