// Unpacking zip packages made by real tools, and hostile ones, on the real file system.
#include "install/extract_package.h"
#include "tests/install/install_fixtures.h"
#include "tests/support/shell_command.h"
#include "tests/support/small_disk.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <vector>

using namespace testsupport;
using installtest::json;
using installtest::pythonZip;
namespace fs = std::filesystem;

namespace {

// Returns the raw status of std::system, so callers may only compare it with 0. The command goes
// through a shell, which is why the paths put into it are quoted by the callers.
int run(const std::string& command) {
    return std::system(command.c_str());
}

// Writes archives with one run of Python's zipfile, named p0.zip, p1.zip, ... in dir; each
// body holds a description's keys but "out".
std::vector<std::string> pythonZips(const TempDir& dir, const std::vector<std::string>& bodies) {
    // The script is found through the source folder set at build time, so the tests do not depend
    // on the directory they are started from.
    std::string command = "python3 " + shellQuoted(std::string(KELVARIN_SOURCE_DIR) + "/tests/install/make_zip.py");
    std::vector<std::string> archives;
    for (const std::string& body : bodies) {
        std::string archive = dir / ("p" + std::to_string(archives.size()) + ".zip");
        std::string description = archive + ".json";
        // The body is pasted in as text. The comma depends on it because JSON allows none before
        // the closing brace, so an empty body gives just the "out" key.
        writeFile(description, "{\"out\": " + json(archive) + (body.empty() ? "" : ", ") + body + "}");
        // All descriptions go onto one command line, so Python starts once however many archives a
        // test needs.
        command += " " + shellQuoted(description);
        archives.push_back(archive);
    }
    // An ASSERT would not compile in a function that returns a value. After a failure the names
    // are still returned, and the extractions that use them fail in turn.
    EXPECT_EQ(run(command), 0);
    return archives;
}

// Both strings pass through json(), so quotes, backslashes and line ends in them do not break the
// description.
std::string textEntry(const std::string& name, const std::string& text) {
    return "{\"name\": " + json(name) + ", \"text\": " + json(text) + "}";
}

// Returns the key with its list but without outer braces, so that a test can append further keys
// such as "corrupt" after it. An empty list gives "entries": [], an archive with nothing in it.
std::string entries(const std::vector<std::string>& list) {
    std::string out = "\"entries\": [";
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + list[i];
    return out + "]";
}

// The result of one extraction: the value returned and everything it printed, which is where the
// tests find the entry, folder and reason lines.
struct Extracted {
    bool ok;
    std::string log;
};

// The capture has to exist before the call and be read after it. It ends with this function, so
// output of later steps in a test is not mixed into the log.
Extracted extract(const std::string& archive, const std::string& destination) {
    StdoutCapture out;
    bool ok = extractPackage(archive, destination);
    return {ok, out.text()};
}

// Every path below root with what it is: a folder, a link and its target, or file bytes
// with the owner's execute bit.
std::map<std::string, std::string> snapshot(const std::string& root) {
    // A map is ordered by path, so two trees compare equal whatever order the file system lists
    // them in.
    std::map<std::string, std::string> seen;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = fs::relative(it->path(), root).string();
        // The link check comes first because is_directory() follows links, and a link to a folder
        // would otherwise count as a folder.
        if (it->is_symlink()) {
            seen[rel] = "link:" + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            seen[rel] = "dir";
        } else {
            // Only the owner's execute bit enters the comparison; other mode differences do not
            // show in a snapshot. An executable holding "hi" reads "x:hi", a plain file "f:hi".
            bool exec = (fs::status(it->path()).permissions() & fs::perms::owner_exec) != fs::perms::none;
            seen[rel] = (exec ? "x:" : "f:") + readFile(it->path().string());
        }
    }
    return seen;
}

// Returns the matching lines with the prefix cut off. An empty prefix matches every line, which
// the tests use to count the whole log.
std::vector<std::string> linesStartingWith(const std::string& log, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
    }
    return found;
}

// The name part of every "Next File: <name> | <n> bytes" line.
std::vector<std::string> loggedNames(const std::string& log) {
    std::vector<std::string> names;
    for (const std::string& line : linesStartingWith(log, "Next File: ")) {
        // Cuts at the last separator, so a name that itself contains " | " stays whole.
        names.push_back(line.substr(0, line.rfind(" | ")));
    }
    return names;
}

// Collects the output first and splits it afterwards, so a line that crosses a 4096-byte chunk is
// not cut in two. The exit status is not looked at: a command that fails shows only through
// missing lines.
std::vector<std::string> commandLines(const std::string& command) {
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return lines;
    std::string text;
    char chunk[4096];
    for (std::size_t got; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, got);
    pclose(pipe);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class ExtractPackageTest : public ::testing::Test {
protected:
    // Must stay the first member. Members are initialised in the order they are declared, and
    // parent and destination are built from this path.
    TempDir work;
    // The destination lies inside "parent", so that anything written beside it shows.
    std::string parent = work / "parent";
    std::string destination = parent + "/Kelvarin";
    void SetUp() override {
        fs::create_directories(destination);
        // Gives the parent folder a file that a stray write could change, so that later snapshots
        // of the parent have something to compare.
        writeFile(parent + "/neighbour.txt", "not the package's");
    }
    // Takes a snapshot of the parent and drops the keys that begin with the destination's name,
    // that is the folder and all below it. What is left should be the same before and after a run.
    std::map<std::string, std::string> parentWithoutDestination() {
        auto seen = snapshot(parent);
        for (auto it = seen.begin(); it != seen.end();) {
            // erase() invalidates the iterator it is given, so the loop continues from the one it
            // returns.
            it = it->first.rfind("Kelvarin", 0) == 0 ? seen.erase(it) : std::next(it);
        }
        return seen;
    }
};

// A small game tree: text, binary, an empty file, nested folders, an executable.
void makeGameTree(const std::string& root) {
    fs::create_directories(root + "/data/levels");
    fs::create_directories(root + "/bin");
    writeFile(root + "/readme.txt", "Kelvarin\r\nline two\n");
    std::string binary;
    // The factor is unsigned because the product outgrows an int: 299999 * 7919 is 2375692081,
    // above 2147483647 but still within 32 unsigned bits. The remainder runs over 0 to 250, so
    // zero bytes and line ends occur in the data.
    for (int i = 0; i < 300000; ++i) binary += static_cast<char>((i * 7919u) % 251);
    writeFile(root + "/data/levels/one.dat", binary);
    writeFile(root + "/data/empty.txt", "");
    writeFile(root + "/bin/game", "#!/bin/sh\necho kelvarin\n");
    // The modes are set outright so that the umask of the account running the tests does not
    // decide what the archives record.
    chmod((root + "/bin/game").c_str(), 0755);
    chmod((root + "/readme.txt").c_str(), 0644);
}

}  // namespace

// Uses unzip as the reference: for every way of making the archive, the log must list the same
// names in the same order, and the unpacked trees must match in paths, contents and execute bits.
TEST_F(ExtractPackageTest, ArchivesFromRealToolsUnpackAsTheToolsThemselvesDo) {
    std::string tree = work / "tree";
    makeGameTree(tree);
    // One way of making an archive of the same tree. A non-empty pythonBody selects the Python
    // script and leaves zipFlags unused.
    struct Maker {
        const char* label;
        std::string pythonBody;  // empty: Info-ZIP zip with the flags below
        const char* zipFlags;
    };
    std::string fromTree = "\"tree\": " + json(tree);
    const std::vector<Maker> makers = {
        {"info-zip", "", "-r -q"},
        {"info-zip without folder entries", "", "-r -q -D"},
        {"info-zip with zip64 fields forced", "", "-r -q -fz"},
        {"python stored", fromTree + ", \"dirs\": true, \"method\": \"stored\"", ""},
        {"python deflated", fromTree + ", \"method\": \"deflated\"", ""},
        {"python data descriptors", fromTree + ", \"dirs\": true, \"stream\": true", ""},
        {"python zip64", fromTree + ", \"zip64\": true, \"stream\": true", ""},
    };
    for (const Maker& maker : makers) {
        SCOPED_TRACE(maker.label);
        TempDir dir;
        std::string archive = dir / "package.zip";
        if (maker.pythonBody.empty()) {
            // Zips "." from inside the tree, so the names are relative to it and do not carry the
            // path of the temporary folder.
            ASSERT_EQ(run("cd " + shellQuoted(tree) + " && zip " + maker.zipFlags + " " + shellQuoted(archive) + " ."), 0);
        } else {
            archive = pythonZip(dir, "package.zip", maker.pythonBody);
        }
        ASSERT_EQ(run("unzip -q -o " + shellQuoted(archive) + " -d " + shellQuoted(dir / "by-unzip")), 0);

        // The folder "ours" does not exist yet, so the extraction has to make its own destination
        // here.
        Extracted result = extract(archive, dir / "ours");
        EXPECT_TRUE(result.ok);
        // The option -Z1 prints bare names, one per line, in the order of the archive's directory.
        EXPECT_EQ(loggedNames(result.log), commandLines("unzip -Z1 " + shellQuoted(archive)));
        EXPECT_EQ(snapshot(dir / "ours"), snapshot(dir / "by-unzip"));
        // Compares with the source as well, so that an error shared with unzip would still show.
        EXPECT_EQ(readFile(dir / "ours/data/levels/one.dat"), readFile(tree + "/data/levels/one.dat"));
    }
}

TEST_F(ExtractPackageTest, FoldersAreMadeOutermostInwardOnlyWhenAFileCannotBeOpened) {
    std::string archive = pythonZip(work, "p.zip", entries({
        textEntry("a/b/c.txt", "hello"),
        textEntry("a/b/d.txt", "abc"),
        "{\"name\": \"e/f/\"}",
        textEntry("top.txt", ""),
    }));
    // The first entry fails to open because a/b is missing, which brings the folder lines from the
    // destination inwards. The second finds the folder in place and logs none. The entry e/f/ is a
    // folder itself and always goes through the folder step.
    Extracted result = extract(archive, destination);
    EXPECT_TRUE(result.ok);
    const std::string d = destination;
    // The destination gets a line each time although it exists: the lines name each level walked,
    // not each folder newly made.
    EXPECT_EQ(result.log,
              "Next File: a/b/c.txt | 5 bytes\n"
              "MUST MAKE DIRECTORY CALLED: " + d + "/\n"
              "MUST MAKE DIRECTORY CALLED: " + d + "/a/\n"
              "MUST MAKE DIRECTORY CALLED: " + d + "/a/b/\n"
              "Next File: a/b/d.txt | 3 bytes\n"
              "Next File: e/f/ | 0 bytes\n"
              "MUST MAKE DIRECTORY CALLED: " + d + "/\n"
              "MUST MAKE DIRECTORY CALLED: " + d + "/e/\n"
              "MUST MAKE DIRECTORY CALLED: " + d + "/e/f/\n"
              "Next File: top.txt | 0 bytes\n");
    EXPECT_EQ(snapshot(destination), (std::map<std::string, std::string>{
                                         {"a", "dir"}, {"a/b", "dir"}, {"a/b/c.txt", "f:hello"},
                                         {"a/b/d.txt", "f:abc"}, {"e", "dir"}, {"e/f", "dir"},
                                         {"top.txt", "f:"}}));
}

TEST_F(ExtractPackageTest, ListedFilesAreReplacedAndOthersLeftAlone) {
    // Longer than its replacement, so a file overwritten without being cut to size would keep the
    // tail of the old text after "new".
    writeFile(destination + "/old.txt", "an older and much longer content");
    writeFile(destination + "/emptied.txt", "soon gone");
    fs::create_directories(destination + "/saves");
    // Stands for a file the package does not list; unpacking must not empty the destination first.
    writeFile(destination + "/saves/slot1.sav", "player progress");
    std::string archive = pythonZip(work, "p.zip", entries({textEntry("old.txt", "new"),
                                                            textEntry("emptied.txt", "")}));
    EXPECT_TRUE(extract(archive, destination).ok);
    EXPECT_EQ(snapshot(destination), (std::map<std::string, std::string>{
                                         {"old.txt", "f:new"}, {"emptied.txt", "f:"}, {"saves", "dir"},
                                         {"saves/slot1.sav", "f:player progress"}}));
}

TEST_F(ExtractPackageTest, OneSlashIsAppendedUnlessTheDestinationEndsInOne) {
    std::string archive = pythonZip(work, "p.zip", entries({textEntry("x/y.txt", "y")}));
    struct Case {
        std::string given;
        std::string folderSeen;  // where the files land, as the log names it
    };
    // On this system a backslash is part of a folder's name, so "dest\" is a folder of its own.
    const std::vector<Case> cases = {
        {work / "slash/", work / "slash/"},
        {work / "plain", work / "plain/"},
        {work / "back\\", work / "back\\/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        Extracted result = extract(archive, c.given);
        EXPECT_TRUE(result.ok);
        // The folder lines show the joined path, so a doubled or missing slash would appear here
        // even where the file system accepts it.
        EXPECT_EQ(linesStartingWith(result.log, "MUST MAKE DIRECTORY CALLED: "),
                  (std::vector<std::string>{c.folderSeen, c.folderSeen + "x/"}));
        EXPECT_EQ(readFile(c.folderSeen + "x/y.txt"), "y");
    }
}

TEST_F(ExtractPackageTest, ArchivesThatCannotBeOpenedChangeNothing) {
    std::string whole = pythonZip(work, "whole.zip", entries({textEntry("a.txt", std::string(5000, 'a'))}));
    std::string bytes = readFile(whole);
    // The record that ends a zip is 22 bytes long when there is no archive comment, so cutting 30
    // removes it whole and the directory can no longer be found.
    writeFile(work / "truncated.zip", bytes.substr(0, bytes.size() - 30));
    writeFile(work / "page.zip", "<html><body>404 Not Found</body></html>\n");
    // A well-formed archive without entries. It counts as a failure too, so an empty package is
    // not reported as installed.
    std::string empty = pythonZip(work, "empty.zip", entries({}));
    writeFile(destination + "/kept.txt", "kept");
    auto before = snapshot(parent);

    for (const std::string& archive : {work / "missing.zip", work / "page.zip", work / "truncated.zip", empty}) {
        SCOPED_TRACE(archive);
        Extracted result = extract(archive, destination);
        EXPECT_FALSE(result.ok);
        // Not even a reason line is printed: the log begins only once an archive has opened.
        EXPECT_EQ(result.log, "");
        EXPECT_EQ(snapshot(parent), before);
    }
}

namespace {

// Names that could reach outside the destination, on this system or on Windows: from a
// Windows host a backslash separates folders before the rules apply.
const std::vector<std::pair<std::string, int>> refusedNames = {
    {"../x", 3}, {"a/../../x", 3}, {"..", 3}, {"a/..", 3}, {"../", 3}, {"a/../x", 3},
    {"/tmp-kelvarin-absolute", 3}, {"C:x", 3}, {"c:/x", 3}, {"C:\\x", 3},
    {"..\\x", 0}, {"a\\..\\..\\x", 11}, {"\\tmp-kelvarin-absolute", 14}, {"..\\", 0},
};

// The host is the number of the system that the entry says it was made on; it decides whether a
// backslash in the name separates folders. Zip uses 0 for MS-DOS, 3 for Unix, 11 for NTFS and 14
// for VFAT.
std::string hostEntry(const std::string& name, int host, const std::string& text) {
    return "{\"name\": " + json(name) + ", \"host\": " + std::to_string(host) + ", \"text\": " + json(text) + "}";
}

}  // namespace

TEST_F(ExtractPackageTest, RefusedNamesAndSymlinksAreSkippedAndFailTheRun) {
    std::vector<std::string> list;
    for (const auto& [name, host] : refusedNames) list.push_back(hostEntry(name, host, "hostile"));
    // The link aims at the neighbour file outside the destination, so following it later would
    // show in the comparison of the parent.
    list.push_back("{\"name\": \"link\", \"symlink\": " + json(parent + "/neighbour.txt") + "}");
    // Comes last to show that the walk goes on after refusals.
    list.push_back(textEntry("ok.txt", "fine"));
    std::string archive = pythonZip(work, "p.zip", entries(list));
    // Has to be taken before the extraction, as it is the state the parent must still have
    // afterwards.
    auto outsideBefore = parentWithoutDestination();

    Extracted result = extract(archive, destination);
    EXPECT_FALSE(result.ok);
    // A refused entry still gets its "Next File" line, with the name as stored, so the log lists
    // every entry in archive order.
    std::vector<std::string> expectedNames;
    for (const auto& refused : refusedNames) expectedNames.push_back(refused.first);
    expectedNames.push_back("link");
    expectedNames.push_back("ok.txt");
    EXPECT_EQ(loggedNames(result.log), expectedNames);
    // One reason for each refused name plus one for the link: 14 + 1 = 15. The entry ok.txt adds
    // none.
    EXPECT_EQ(linesStartingWith(result.log, "\treason: ").size(), refusedNames.size() + 1) << result.log;
    // A refusal comes before any folder is made: "a/../x" must not leave a folder "a" behind.
    EXPECT_EQ(linesStartingWith(result.log, "MUST MAKE DIRECTORY CALLED: "), std::vector<std::string>{});
    EXPECT_EQ(parentWithoutDestination(), outsideBefore);
    EXPECT_EQ(snapshot(destination), (std::map<std::string, std::string>{{"ok.txt", "f:fine"}}));
    EXPECT_FALSE(fs::exists("/tmp-kelvarin-absolute"));
}

// One refused entry is enough: the run fails, with the entry's reason after its line.
TEST_F(ExtractPackageTest, ASingleRefusedEntryFailsTheRun) {
    std::vector<std::string> refused;
    for (const auto& [name, host] : refusedNames) refused.push_back(hostEntry(name, host, "hostile"));
    refused.push_back("{\"name\": \"link\", \"symlink\": \"elsewhere\"}");
    std::vector<std::string> bodies;
    // Each archive pairs one refused entry with a good one. In the test with all of them together,
    // a single name that was let through could hide behind the failures of the others.
    for (const std::string& entry : refused) bodies.push_back(entries({entry, textEntry("ok.txt", "fine")}));
    std::vector<std::string> archives = pythonZips(work, bodies);
    for (std::size_t i = 0; i < refused.size(); ++i) {
        SCOPED_TRACE(refused[i]);
        TempDir dir;
        fs::create_directories(dir / "dest");
        Extracted result = extract(archives[i], dir / "dest");
        EXPECT_FALSE(result.ok);
        std::vector<std::string> lines = linesStartingWith(result.log, "");
        // The three lines are the refused entry, its reason and ok.txt.
        ASSERT_EQ(lines.size(), 3u) << result.log;
        EXPECT_EQ(lines[1].rfind("\treason: ", 0), 0u) << result.log;
        EXPECT_EQ(snapshot(dir / "dest"), (std::map<std::string, std::string>{{"ok.txt", "f:fine"}}));
    }
}

// Zips written on Windows by some tools store "dir\file". From an MS-DOS, NTFS or VFAT host
// the backslash separates folders; from any other host it is part of the name, as on POSIX.
TEST_F(ExtractPackageTest, BackslashesSeparateFoldersInNamesFromWindowsHosts) {
    // A stored name and the host it claims to come from; the host alone decides how the backslash
    // is read.
    struct Case {
        std::string name;
        int host;
    };
    const std::vector<Case> cases = {
        {"dos\\file.txt", 0}, {"ntfs\\deeper\\file.txt", 11}, {"vfat\\file.txt", 14},
        {"dos-folder\\", 0}, {"unix\\file.txt", 3}, {"mixed/dos\\file.txt", 0},
    };
    std::vector<std::string> list;
    std::vector<std::string> names;
    for (const Case& c : cases) {
        // Each file holds its own stored name as text, so the snapshot shows which entry wrote
        // which file. A name ending in a backslash is a folder entry and gets no text.
        list.push_back(hostEntry(c.name, c.host, c.name.back() == '\\' ? "" : c.name));
        names.push_back(c.name);
    }
    Extracted result = extract(pythonZip(work, "p.zip", entries(list)), destination);
    EXPECT_TRUE(result.ok) << result.log;
    EXPECT_EQ(loggedNames(result.log), names);  // as the archive stores them
    EXPECT_EQ(snapshot(destination), (std::map<std::string, std::string>{
                                         {"dos", "dir"}, {"dos/file.txt", "f:dos\\file.txt"},
                                         {"ntfs", "dir"}, {"ntfs/deeper", "dir"},
                                         {"ntfs/deeper/file.txt", "f:ntfs\\deeper\\file.txt"},
                                         {"vfat", "dir"}, {"vfat/file.txt", "f:vfat\\file.txt"},
                                         {"dos-folder", "dir"},
                                         {"unix\\file.txt", "f:unix\\file.txt"},
                                         {"mixed", "dir"}, {"mixed/dos", "dir"},
                                         {"mixed/dos/file.txt", "f:mixed/dos\\file.txt"}}));
}

// The MS-DOS directory attribute marks a folder entry whatever the name ends in.
TEST_F(ExtractPackageTest, TheDirectoryAttributeMakesAFolderWithoutATrailingSlash) {
    // The attributes field holds MS-DOS flags in its low byte, where 16 means a directory, and for
    // Unix hosts the mode in its upper 16 bits. The entry "maps" carries both, 040755 shifted up
    // and 0x10. The value 32 of readme.txt is the archive flag and must not make a folder.
    std::string archive = pythonZip(work, "p.zip", entries({
        "{\"name\": \"saves\", \"host\": 0, \"attributes\": 16, \"text\": \"\"}",
        "{\"name\": \"maps\", \"host\": 3, \"attributes\": " + std::to_string((040755 << 16) | 0x10) +
            ", \"text\": \"\"}",
        "{\"name\": \"readme.txt\", \"host\": 0, \"attributes\": 32, \"text\": \"a file\"}",
        textEntry("maps/one.map", "map"),
    }));
    Extracted result = extract(archive, destination);
    EXPECT_TRUE(result.ok) << result.log;
    const std::string d = destination;
    // The entry maps/one.map logs no folder lines because "maps" was made as a folder before it.
    // Had it become an empty file, that file would have to be replaced first and the lines would
    // appear.
    EXPECT_EQ(result.log,
              "Next File: saves | 0 bytes\n"
              "MUST MAKE DIRECTORY CALLED: " + d + "/\n"
              "MUST MAKE DIRECTORY CALLED: " + d + "/saves/\n"
              "Next File: maps | 0 bytes\n"
              "MUST MAKE DIRECTORY CALLED: " + d + "/\n"
              "MUST MAKE DIRECTORY CALLED: " + d + "/maps/\n"
              "Next File: readme.txt | 6 bytes\n"
              "Next File: maps/one.map | 3 bytes\n");
    EXPECT_EQ(snapshot(destination), (std::map<std::string, std::string>{
                                         {"saves", "dir"}, {"maps", "dir"}, {"maps/one.map", "f:map"},
                                         {"readme.txt", "f:a file"}}));
}

TEST_F(ExtractPackageTest, AnExistingSymlinkIsReplacedNotWrittenThrough) {
    // The link sits inside the destination under the very name the package writes, so opening that
    // path for writing would change the neighbour file.
    fs::create_symlink(parent + "/neighbour.txt", destination + "/game.cfg");
    std::string archive = pythonZip(work, "p.zip", entries({textEntry("game.cfg", "from the package")}));
    EXPECT_TRUE(extract(archive, destination).ok);
    EXPECT_EQ(readFile(parent + "/neighbour.txt"), "not the package's");
    EXPECT_FALSE(fs::is_symlink(destination + "/game.cfg"));
    EXPECT_EQ(readFile(destination + "/game.cfg"), "from the package");
}

TEST_F(ExtractPackageTest, EntriesLargerThanTheBufferArriveWhole) {
    // 41943043 bytes. The extra 3 keep the size from being a multiple of a round buffer size, so
    // the last piece is a partial one.
    const int size = 40 * 1024 * 1024 + 3;
    // Random data hardly shrinks, so its compressed input is large as well; the zeros shrink to
    // very little and test the opposite, a small input with a large output.
    std::string archive = pythonZip(work, "p.zip", entries({
        "{\"name\": \"big-deflated.bin\", \"random\": " + std::to_string(size) + "}",
        "{\"name\": \"big-stored.bin\", \"random\": " + std::to_string(size) + ", \"method\": \"stored\"}",
        "{\"name\": \"zeros.bin\", \"zeros\": " + std::to_string(size) + "}",
    }));
    Extracted result = extract(archive, destination);
    EXPECT_TRUE(result.ok);
    ASSERT_EQ(run("cd " + shellQuoted(work.path()) + " && unzip -q p.zip -d by-unzip"), 0);
    for (const char* name : {"big-deflated.bin", "big-stored.bin", "zeros.bin"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(result.log.find(std::string("Next File: ") + name + " | " + std::to_string(size) + " bytes\n"),
                  std::string::npos);
        EXPECT_EQ(fs::file_size(destination + "/" + name), static_cast<std::uintmax_t>(size));
        // Compares inside EXPECT_TRUE so that a mismatch does not print two strings of 40 MiB.
        EXPECT_TRUE(readFile(destination + "/" + name) == readFile(work / ("by-unzip/" + std::string(name))));
    }
}

TEST_F(ExtractPackageTest, LongNamesAreHandledWhole) {
    std::string deepName;
    // Ten names of 9 characters and twenty of 10, with the slash, make 290; file.txt brings it to
    // 298. Each folder name stays short, so only the length of the whole path is put to the test.
    for (int i = 0; i < 30; ++i) deepName += "folder-" + std::to_string(i) + "/";
    deepName += "file.txt";
    ASSERT_GT(deepName.size(), 255u);
    std::string archive = pythonZip(work, "p.zip", entries({textEntry(deepName, "deep")}));
    Extracted result = extract(archive, destination);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(loggedNames(result.log), std::vector<std::string>{deepName});
    EXPECT_EQ(readFile(destination + "/" + deepName), "deep");
}

TEST_F(ExtractPackageTest, TargetsThatCannotBeWrittenFailTheExtractionButNotTheOthers) {
    // Linux file systems commonly allow 255 bytes for one name, so this entry cannot be created at
    // all.
    std::string longComponent(300, 'n');
    // A folder already holds the name of a file entry. It has to stay: a file never takes the
    // place of a folder, although a folder may take that of a file.
    fs::create_directories(destination + "/taken-by-folder");
    std::string archive = pythonZip(work, "p.zip", entries({
        textEntry(longComponent, "too long for one name"),
        textEntry("taken-by-folder", "x"),
        textEntry("after.txt", "still written"),
    }));
    auto outsideBefore = parentWithoutDestination();
    Extracted result = extract(archive, destination);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(parentWithoutDestination(), outsideBefore);
    EXPECT_EQ(snapshot(destination), (std::map<std::string, std::string>{
                                         {"taken-by-folder", "dir"}, {"after.txt", "f:still written"}}));
}

// Version 1 had a file where version 2 has a folder: the folder takes the file's place, on
// every path the package needs, and the run succeeds.
TEST_F(ExtractPackageTest, AFileInTheWayOfANeededFolderIsReplacedByTheFolder) {
    // Only "x", "deep" and "empty-folder" are needed as folders. The file "a" is not on any path
    // of the package and must keep its old content.
    for (const char* file : {"x", "deep", "empty-folder", "a"}) writeFile(destination + "/" + file, "version 1");
    std::string archive = pythonZip(work, "p.zip", entries({
        textEntry("x/y", "version 2"),
        textEntry("deep/er/file.txt", "deeper"),
        "{\"name\": \"empty-folder/\"}",
        textEntry("kept.txt", "kept"),
    }));
    Extracted result = extract(archive, destination);
    EXPECT_TRUE(result.ok) << result.log;
    EXPECT_EQ(linesStartingWith(result.log, "\treason: "), std::vector<std::string>{});
    EXPECT_EQ(snapshot(destination), (std::map<std::string, std::string>{
                                         {"x", "dir"}, {"x/y", "f:version 2"}, {"deep", "dir"},
                                         {"deep/er", "dir"}, {"deep/er/file.txt", "f:deeper"},
                                         {"empty-folder", "dir"}, {"a", "f:version 1"},
                                         {"kept.txt", "f:kept"}}));
}

// A folder that cannot be made fails the run; the reason follows the entry's folder lines.
TEST_F(ExtractPackageTest, AFolderThatCannotBeMadeFailsTheRunWithItsReason) {
    const std::string tooLong(300, 'n');
    struct Case {
        const char* label;
        std::string entry;
        std::string destination;  // relative to the test's folder; a plain file already there
                                  // when it is "file-destination"
    };
    const std::vector<Case> cases = {
        {"file in a folder whose name is too long", textEntry(tooLong + "/inner.txt", "x"), "dest"},
        {"folder entry whose name is too long", "{\"name\": " + json(tooLong + "/") + "}", "dest"},
        {"deeper folders after the one that failed", textEntry(tooLong + "/a/b.txt", "x"), "dest"},
        {"the destination is a file, never replaced", textEntry("a.txt", "x"), "file-destination"},
    };
    std::vector<std::string> bodies;
    // Every archive holds a single entry, so the log contains nothing but that entry's lines.
    for (const Case& c : cases) bodies.push_back(entries({c.entry}));
    std::vector<std::string> archives = pythonZips(work, bodies);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.label);
        TempDir dir;
        std::string target = dir / c.destination;
        // The folder "dest" is left unmade, so in those cases the run first makes the destination
        // and then fails on the long name.
        if (c.destination == "file-destination") writeFile(target, "the player's file");
        Extracted result = extract(archives[i], target);
        EXPECT_FALSE(result.ok);
        std::vector<std::string> lines = linesStartingWith(result.log, "");
        // The number of folder lines depends on how many levels are tried, so only the minimum is
        // fixed: the entry, at least one folder and the reason.
        ASSERT_GE(lines.size(), 3u) << result.log;
        EXPECT_EQ(lines[0].rfind("Next File: ", 0), 0u) << result.log;
        EXPECT_EQ(lines[1].rfind("MUST MAKE DIRECTORY CALLED: ", 0), 0u) << result.log;
        EXPECT_EQ(lines.back().rfind("\treason: ", 0), 0u) << result.log;
        // One reason per entry, also when further folders would have followed the one that failed.
        EXPECT_EQ(linesStartingWith(result.log, "\treason: ").size(), 1u) << result.log;
        if (c.destination == "file-destination") {
            EXPECT_EQ(readFile(target), "the player's file");
        }
    }
}

// A damaged entry leaves the old file where there was one and no file where there was none
// (a new file is written in place, an old one replaced only once the entry is whole).
TEST_F(ExtractPackageTest, ADamagedEntryFailsAndLeavesTheOldFileAsItWas) {
    // These two names have an old file and the two under new/ have none. Each pair holds one
    // deflated entry and one stored entry; stored data is not inflated, so damage to it shows only
    // in the checksum.
    writeFile(destination + "/inflate.bin", "old one");
    writeFile(destination + "/checksum.bin", "old two");
    std::string archive = pythonZip(work, "p.zip",
                                    entries({"{\"name\": \"inflate.bin\", \"random\": 70000}",
                                             "{\"name\": \"checksum.bin\", \"random\": 70000, \"method\": \"stored\"}",
                                             "{\"name\": \"new/inflate.bin\", \"random\": 70000}",
                                             "{\"name\": \"new/checksum.bin\", \"random\": 70000, \"method\": \"stored\"}",
                                             textEntry("good.txt", "good")}) +
                                        ", \"corrupt\": [\"inflate.bin\", \"checksum.bin\", \"new/inflate.bin\", "
                                        "\"new/checksum.bin\"]");
    Extracted result = extract(archive, destination);
    EXPECT_FALSE(result.ok);
    // The minus sign is matched on purpose: when inflating fails, the byte count in the log line
    // is negative.
    EXPECT_EQ(linesStartingWith(result.log, "Next File: inflate.bin | -").size(), 1u) << result.log;
    // The folder "new" remains although both files in it are gone. The exact comparison also shows
    // that no temporary file is left behind.
    EXPECT_EQ(snapshot(destination), (std::map<std::string, std::string>{
                                         {"inflate.bin", "f:old one"}, {"checksum.bin", "f:old two"},
                                         {"new", "dir"}, {"good.txt", "f:good"}}));
}

// An entry must hold what the directory declares: inflating past the declared size fails
// before a byte past it is written, even when the checksum matches the declared part.
TEST_F(ExtractPackageTest, AnEntryThatDoesNotHoldItsDeclaredSizeFails) {
    // The field "whole" says whether the content matches the declared size, and so whether the run
    // succeeds and the old file is replaced.
    struct Case {
        const char* label;
        std::string entry;  // named "entry.bin"
        bool whole;
    };
    // The content is 1048576 zeros throughout; only the declared size varies. 1048577 is one byte
    // too many, the smallest shortfall that can be declared.
    const std::string zeros = "\"name\": \"entry.bin\", \"zeros\": 1048576";
    const std::vector<Case> cases = {
        {"deflated, inflates past its size", "{" + zeros + ", \"declared_size\": 1000}", false},
        {"stored, holds more than its size", "{" + zeros + ", \"declared_size\": 1000, \"method\": \"stored\"}", false},
        {"deflated, ends short of its size", "{" + zeros + ", \"declared_size\": 1048577}", false},
        {"stored, ends short of its size", "{" + zeros + ", \"declared_size\": 1048577, \"method\": \"stored\"}", false},
        {"deflated, exactly its size", "{" + zeros + ", \"declared_size\": 1048576}", true},
        {"stored, exactly its size", "{" + zeros + ", \"declared_size\": 1048576, \"method\": \"stored\"}", true},
    };
    std::vector<std::string> bodies;
    for (const Case& c : cases) bodies.push_back(entries({c.entry}) + ", \"stream\": true");
    std::vector<std::string> archives = pythonZips(work, bodies);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.label);
        TempDir dir;
        fs::create_directories(dir / "dest");
        writeFile(dir / "dest/entry.bin", "version 1");
        Extracted result = extract(archives[i], dir / "dest");
        EXPECT_EQ(result.ok, c.whole) << result.log;
        // 9 is the length of "version 1", so a failed entry must leave the old file in place.
        EXPECT_EQ(fs::file_size(dir / "dest/entry.bin"), c.whole ? 1048576u : 9u);
        // Exactly one item in the folder: a temporary file used for the replacement must be gone
        // after success and failure alike.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "dest"), fs::directory_iterator()), 1);
    }
}

// A package whose declared sizes add up to more than the data folder's disk can take fails
// before its first entry is written, with its reason as the only line.
TEST_F(ExtractPackageTest, APackageLargerThanTheFreeSpaceFailsBeforeWritingAnything) {
    SmallDisk disk(work / "disk", 1024 * 1024);
    // Where the small disk cannot be mounted the test is skipped; the test after this one checks
    // the same rule without it.
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    const std::string dest = work / "disk/Kelvarin";
    fs::create_directories(dest);
    writeFile(dest + "/kept.txt", "version 1");
    struct Case {
        const char* label;
        std::vector<std::string> entries;
        bool fits;
    };
    auto zerosEntry = [](const std::string& name, long long size) {
        return "{\"name\": " + json(name) + ", \"zeros\": " + std::to_string(size) + "}";
    };
    // In the first case each entry would fit by itself, but 600 + 600 = 1200 KiB exceeds the 1024
    // KiB of the disk, so only a check of the sum catches it. Zeros compress to almost nothing, so
    // the archive's own size says nothing about the space needed.
    const std::vector<Case> cases = {
        {"two entries that together exceed the disk", {zerosEntry("a.bin", 600 * 1024), zerosEntry("b.bin", 600 * 1024)}, false},
        {"one entry larger than the disk", {zerosEntry("a.bin", 2 * 1024 * 1024)}, false},
        {"entries that fit", {zerosEntry("a.bin", 300 * 1024), zerosEntry("b.bin", 300 * 1024)}, true},
    };
    std::vector<std::string> bodies;
    for (const Case& c : cases) bodies.push_back(entries(c.entries));
    std::vector<std::string> archives = pythonZips(work, bodies);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.label);
        // Makes the cases independent of one another: files left by one would take up space in the
        // next. Removing a file that is not there is no error.
        fs::remove(dest + "/a.bin");
        fs::remove(dest + "/b.bin");
        Extracted result = extract(archives[i], dest);
        EXPECT_EQ(result.ok, c.fits) << result.log;
        if (c.fits) {
            EXPECT_EQ(loggedNames(result.log), (std::vector<std::string>{"a.bin", "b.bin"}));
            continue;
        }
        EXPECT_EQ(loggedNames(result.log), std::vector<std::string>{});
        EXPECT_EQ(linesStartingWith(result.log, "\treason: ").size(), 1u) << result.log;
        EXPECT_EQ(snapshot(dest), (std::map<std::string, std::string>{{"kept.txt", "f:version 1"}}));
    }
}

// Without a small disk: a directory can claim more than the test's own disk has free, in
// entries that claim nearly 4 GiB each but hold nothing. The claim is twice the free space, so
// that what other programs delete on the shared disk meanwhile cannot bring it under.
TEST_F(ExtractPackageTest, DeclaredSizesAboveTheFreeSpaceFailBeforeWritingAnything) {
    // The highest 32-bit size but one: 0xFFFFFFFF is reserved in zip to say that the real size is
    // in a zip64 field.
    const std::uintmax_t claim = 0xFFFFFFFEu;
    std::vector<std::string> list = {textEntry("first.txt", "first")};
    // Starts from 0, so at least one claim is added, and stops once the sum has passed twice the
    // free space. With 10 GiB free the limit is 20 GiB and six entries are added.
    for (std::uintmax_t claimed = 0; claimed <= 2 * fs::space(work.path()).available; claimed += claim) {
        // The list already holds first.txt, so the names start at claim-1.bin.
        list.push_back("{\"name\": \"claim-" + std::to_string(list.size()) + ".bin\", \"text\": \"\", " +
                       "\"method\": \"stored\", \"declared_size\": " + std::to_string(claim) + "}");
    }
    Extracted result = extract(pythonZip(work, "p.zip", entries(list) + ", \"stream\": true"), destination);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(linesStartingWith(result.log, "").size(), 1u) << result.log;
    EXPECT_EQ(linesStartingWith(result.log, "\treason: ").size(), 1u) << result.log;
    // The small first.txt would fit and is listed first; its absence shows that the sizes are
    // added up before any entry is written.
    EXPECT_TRUE(fs::is_empty(destination));
}

TEST_F(ExtractPackageTest, ADamagedDirectoryRecordEndsTheWalkAndFails) {
    // The index counts from 0, so the record of second.txt is the damaged one.
    std::string archive = pythonZip(work, "p.zip",
                                    entries({textEntry("first.txt", "1"), textEntry("second.txt", "2"),
                                             textEntry("third.txt", "3")}) +
                                        ", \"break_directory_at\": 1");
    Extracted result = extract(archive, destination);
    EXPECT_FALSE(result.ok);
    // The entry third.txt is intact but never reached: directory records follow one another, and
    // behind a damaged one the start of the next cannot be relied on.
    EXPECT_EQ(snapshot(destination), (std::map<std::string, std::string>{{"first.txt", "f:1"}}));
}

TEST_F(ExtractPackageTest, UnixModesKeepOnlyTheirPermissionBits) {
    struct Case {
        const char* name;
        int recorded;
        unsigned expected;
    };
    const std::vector<Case> cases = {
        {"game", 0755, 0755}, {"setuid-game", 04755, 0755}, {"sticky", 01777, 0777}, {"private.cfg", 0600, 0600},
    };
    std::vector<std::string> list;
    for (const Case& c : cases) {
        // JSON has no octal numbers, so the mode is written in decimal: 0755 becomes 493.
        list.push_back("{\"name\": " + json(c.name) + ", \"text\": \"x\", \"mode\": " + std::to_string(c.recorded) + "}");
    }
    const std::string archive = pythonZip(work, "p.zip", entries(list));
    // First into an empty folder (each file made in place), then over those files with their
    // modes taken away (each replaced through a temporary file).
    for (const char* run : {"new files", "replaced files"}) {
        SCOPED_TRACE(run);
        EXPECT_TRUE(extract(archive, destination).ok);
        for (const Case& c : cases) {
            struct stat info;
            ASSERT_EQ(stat((destination + "/" + c.name).c_str(), &info), 0);
            // The mask keeps the setuid, setgid and sticky bits in view: a setuid bit carried over
            // would give 04755 and fail. The expected 0777 also shows that the umask must not
            // reduce the recorded mode.
            EXPECT_EQ(info.st_mode & 07777, c.expected) << c.name;
            // With every permission removed, the second round cannot pass on modes left from the
            // first. Replacing such a file must also work without opening the old one for writing.
            ASSERT_EQ(chmod((destination + "/" + c.name).c_str(), 0), 0);
        }
    }
}
