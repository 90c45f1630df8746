// Unpacking zip packages made by real tools, and hostile ones, on the real file system.
#include "install/extract_package.h"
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
namespace fs = std::filesystem;

namespace {

int run(const std::string& command) {
    return std::system(command.c_str());
}

std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string json(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Writes an archive with Python's zipfile; "body" holds the description's keys but "out".
std::string pythonZip(const TempDir& dir, const std::string& name, const std::string& body) {
    std::string archive = dir / name;
    std::string description = dir / (name + ".json");
    writeFile(description, "{\"out\": " + json(archive) + (body.empty() ? "" : ", ") + body + "}");
    std::string script = std::string(KELVARIN_SOURCE_DIR) + "/tests/install/make_zip.py";
    EXPECT_EQ(run("python3 " + shellQuoted(script) + " " + shellQuoted(description)), 0);
    return archive;
}

std::string textEntry(const std::string& name, const std::string& text) {
    return "{\"name\": " + json(name) + ", \"text\": " + json(text) + "}";
}

std::string entries(const std::vector<std::string>& list) {
    std::string out = "\"entries\": [";
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + list[i];
    return out + "]";
}

struct Extracted {
    bool ok;
    std::string log;
};

Extracted extract(const std::string& archive, const std::string& destination) {
    StdoutCapture out;
    bool ok = extractPackage(archive, destination);
    return {ok, out.text()};
}

// Every path below root with what it is: a folder, a link and its target, or file bytes
// with the owner's execute bit.
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> seen;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = fs::relative(it->path(), root).string();
        if (it->is_symlink()) {
            seen[rel] = "link:" + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            seen[rel] = "dir";
        } else {
            bool exec = (fs::status(it->path()).permissions() & fs::perms::owner_exec) != fs::perms::none;
            seen[rel] = (exec ? "x:" : "f:") + readFile(it->path().string());
        }
    }
    return seen;
}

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
        names.push_back(line.substr(0, line.rfind(" | ")));
    }
    return names;
}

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
    TempDir work;
    // The destination lies inside "parent", so that anything written beside it shows.
    std::string parent = work / "parent";
    std::string destination = parent + "/Kelvarin";
    void SetUp() override {
        fs::create_directories(destination);
        writeFile(parent + "/neighbour.txt", "not the package's");
    }
    std::map<std::string, std::string> parentWithoutDestination() {
        auto seen = snapshot(parent);
        for (auto it = seen.begin(); it != seen.end();) {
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
    for (int i = 0; i < 300000; ++i) binary += static_cast<char>((i * 7919u) % 251);
    writeFile(root + "/data/levels/one.dat", binary);
    writeFile(root + "/data/empty.txt", "");
    writeFile(root + "/bin/game", "#!/bin/sh\necho kelvarin\n");
    chmod((root + "/bin/game").c_str(), 0755);
    chmod((root + "/readme.txt").c_str(), 0644);
}

}  // namespace

TEST_F(ExtractPackageTest, ArchivesFromRealToolsUnpackAsTheToolsThemselvesDo) {
    std::string tree = work / "tree";
    makeGameTree(tree);
    struct Maker {
        const char* label;
        std::string pythonBody;  // empty: Info-ZIP zip with the flags below
        const char* zipFlags;
    };
    std::string fromTree = "\"tree\": " + json(tree);
    const std::vector<Maker> makers = {
        {"info-zip", "", "-r -q"},
        {"info-zip without folder entries", "", "-r -q -D"},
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
            ASSERT_EQ(run("cd " + shellQuoted(tree) + " && zip " + maker.zipFlags + " " + shellQuoted(archive) + " ."), 0);
        } else {
            archive = pythonZip(dir, "package.zip", maker.pythonBody);
        }
        ASSERT_EQ(run("unzip -q -o " + shellQuoted(archive) + " -d " + shellQuoted(dir / "by-unzip")), 0);

        Extracted result = extract(archive, dir / "ours");
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(loggedNames(result.log), commandLines("unzip -Z1 " + shellQuoted(archive)));
        EXPECT_EQ(snapshot(dir / "ours"), snapshot(dir / "by-unzip"));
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
    Extracted result = extract(archive, destination);
    EXPECT_TRUE(result.ok);
    const std::string d = destination;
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
    writeFile(destination + "/old.txt", "an older and much longer content");
    writeFile(destination + "/emptied.txt", "soon gone");
    fs::create_directories(destination + "/saves");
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
        EXPECT_EQ(linesStartingWith(result.log, "MUST MAKE DIRECTORY CALLED: "),
                  (std::vector<std::string>{c.folderSeen, c.folderSeen + "x/"}));
        EXPECT_EQ(readFile(c.folderSeen + "x/y.txt"), "y");
    }
}

TEST_F(ExtractPackageTest, ArchivesThatCannotBeOpenedChangeNothing) {
    std::string whole = pythonZip(work, "whole.zip", entries({textEntry("a.txt", std::string(5000, 'a'))}));
    std::string bytes = readFile(whole);
    writeFile(work / "truncated.zip", bytes.substr(0, bytes.size() - 30));
    writeFile(work / "page.zip", "<html><body>404 Not Found</body></html>\n");
    std::string empty = pythonZip(work, "empty.zip", entries({}));
    writeFile(destination + "/kept.txt", "kept");
    auto before = snapshot(parent);

    for (const std::string& archive : {work / "missing.zip", work / "page.zip", work / "truncated.zip", empty}) {
        SCOPED_TRACE(archive);
        Extracted result = extract(archive, destination);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.log, "");
        EXPECT_EQ(snapshot(parent), before);
    }
}

TEST_F(ExtractPackageTest, NamesThatCouldLeaveTheDestinationAreSkipped) {
    const std::vector<std::string> hostile = {
        "../x", "a/../../x", "..", "a/..", "../", "a/../x", "..\\x", "a\\..\\..\\x", "\\x",
        "/tmp-kelvarin-absolute", "C:x", "c:/x", "C:\\x", "sub\\name.txt",
    };
    std::vector<std::string> list;
    for (const std::string& name : hostile) list.push_back(textEntry(name, "hostile"));
    list.push_back("{\"name\": \"link\", \"symlink\": " + json(parent + "/neighbour.txt") + "}");
    list.push_back(textEntry("ok.txt", "fine"));
    std::string archive = pythonZip(work, "p.zip", entries(list));
    auto outsideBefore = parentWithoutDestination();

    Extracted result = extract(archive, destination);
    EXPECT_TRUE(result.ok);
    std::vector<std::string> expectedNames = hostile;
    expectedNames.push_back("link");
    expectedNames.push_back("ok.txt");
    EXPECT_EQ(loggedNames(result.log), expectedNames);
    EXPECT_EQ(linesStartingWith(result.log, "MUST MAKE DIRECTORY CALLED: "), std::vector<std::string>{});
    EXPECT_EQ(parentWithoutDestination(), outsideBefore);
    EXPECT_EQ(snapshot(destination), (std::map<std::string, std::string>{{"ok.txt", "f:fine"}}));
    EXPECT_FALSE(fs::exists("/tmp-kelvarin-absolute"));
}

TEST_F(ExtractPackageTest, AnExistingSymlinkIsReplacedNotWrittenThrough) {
    fs::create_symlink(parent + "/neighbour.txt", destination + "/game.cfg");
    std::string archive = pythonZip(work, "p.zip", entries({textEntry("game.cfg", "from the package")}));
    EXPECT_TRUE(extract(archive, destination).ok);
    EXPECT_EQ(readFile(parent + "/neighbour.txt"), "not the package's");
    EXPECT_FALSE(fs::is_symlink(destination + "/game.cfg"));
    EXPECT_EQ(readFile(destination + "/game.cfg"), "from the package");
}

TEST_F(ExtractPackageTest, EntriesLargerThanTheBufferArriveWhole) {
    const int size = 40 * 1024 * 1024 + 3;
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
        EXPECT_TRUE(readFile(destination + "/" + name) == readFile(work / ("by-unzip/" + std::string(name))));
    }
}

TEST_F(ExtractPackageTest, LongNamesAreHandledWhole) {
    std::string deepName;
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
    std::string longComponent(300, 'n');
    fs::create_directories(destination + "/taken-by-folder");
    writeFile(destination + "/taken-by-file", "a file, not a folder");
    std::string archive = pythonZip(work, "p.zip", entries({
        textEntry(longComponent, "too long for one name"),
        textEntry("taken-by-folder", "x"),
        textEntry("taken-by-file/inner.txt", "x"),
        "{\"name\": \"taken-by-file/\"}",
        textEntry("after.txt", "still written"),
    }));
    auto outsideBefore = parentWithoutDestination();
    Extracted result = extract(archive, destination);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(parentWithoutDestination(), outsideBefore);
    EXPECT_EQ(snapshot(destination), (std::map<std::string, std::string>{
                                         {"taken-by-folder", "dir"},
                                         {"taken-by-file", "f:a file, not a folder"},
                                         {"after.txt", "f:still written"}}));
}

TEST_F(ExtractPackageTest, ADamagedEntryFailsAndLeavesTheOldFileAsItWas) {
    writeFile(destination + "/inflate.bin", "old one");
    writeFile(destination + "/checksum.bin", "old two");
    std::string archive = pythonZip(work, "p.zip",
                                    entries({"{\"name\": \"inflate.bin\", \"random\": 70000}",
                                             "{\"name\": \"checksum.bin\", \"random\": 70000, \"method\": \"stored\"}",
                                             textEntry("good.txt", "good")}) +
                                        ", \"corrupt\": [\"inflate.bin\", \"checksum.bin\"]");
    Extracted result = extract(archive, destination);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(linesStartingWith(result.log, "Next File: inflate.bin | -").size(), 1u) << result.log;
    EXPECT_EQ(snapshot(destination), (std::map<std::string, std::string>{
                                         {"inflate.bin", "f:old one"}, {"checksum.bin", "f:old two"},
                                         {"good.txt", "f:good"}}));
}

TEST_F(ExtractPackageTest, ADamagedDirectoryRecordEndsTheWalkAndFails) {
    std::string archive = pythonZip(work, "p.zip",
                                    entries({textEntry("first.txt", "1"), textEntry("second.txt", "2"),
                                             textEntry("third.txt", "3")}) +
                                        ", \"break_directory_at\": 1");
    Extracted result = extract(archive, destination);
    EXPECT_FALSE(result.ok);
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
        list.push_back("{\"name\": " + json(c.name) + ", \"text\": \"x\", \"mode\": " + std::to_string(c.recorded) + "}");
    }
    EXPECT_TRUE(extract(pythonZip(work, "p.zip", entries(list)), destination).ok);
    for (const Case& c : cases) {
        struct stat info;
        ASSERT_EQ(stat((destination + "/" + c.name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.expected) << c.name;
    }
}
