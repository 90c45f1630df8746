/*
 * Turns trees into folders on disk and zip packages, and folders back into trees, so a test can
 * compare what it packed with what it finds afterwards. packageOf writes the tree below the
 * temporary folder with writeTree, and pythonZip then puts a JSON description beside it and runs
 * the Python script on that. snapshot goes the other way and yields the same notation writeTree
 * reads.
 */
#include "tests/install/install_fixtures.h"

#include "tests/support/shell_command.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using testsupport::shellQuoted;
using testsupport::TempDir;

namespace installtest {

Tree snapshot(const std::string& root) {
    Tree seen;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = it->path().lexically_relative(root).string();
        // Links come first because is_directory follows them: a link to a folder would otherwise
        // be recorded as "dir".
        if (it->is_symlink()) {
            seen[rel] = "link:" + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            seen[rel] = "dir";
        } else {
            seen[rel] = "f:" + testsupport::readFile(it->path().string());
        }
    }
    return seen;
}

void writeTree(const std::string& root, const Tree& tree) {
    fs::create_directories(root);
    for (const auto& [name, what] : tree) {
        if (what == "dir") {
            fs::create_directories(root + "/" + name);
        } else {
            // A tree may list "levels/one.lvl" without an entry for "levels".
            fs::create_directories(fs::path(root + "/" + name).parent_path());
            testsupport::writeFile(root + "/" + name, what.substr(2));
        }
    }
}

std::string json(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string pythonZip(const TempDir& dir, const std::string& name, const std::string& body) {
    std::string archive = dir / name;
    std::string description = dir / (name + ".json");
    // The comma depends on body, since JSON allows none before the closing brace.
    testsupport::writeFile(description, "{\"out\": " + json(archive) + (body.empty() ? "" : ", ") + body + "}");
    std::string script = std::string(KELVARIN_SOURCE_DIR) + "/tests/install/make_zip.py";
    // A failing script marks the test failed, yet the path is still returned.
    EXPECT_EQ(std::system(("python3 " + shellQuoted(script) + " " + shellQuoted(description)).c_str()), 0);
    return archive;
}

std::string packageOf(const TempDir& dir, const std::string& name, const Tree& tree, const std::string& extraKeys,
                      bool folders) {
    const std::string source = dir / (name + ".tree");
    writeTree(source, tree);
    return pythonZip(dir, name,
                     "\"tree\": " + json(source) + ", \"dirs\": " + (folders ? "true" : "false") +
                         (extraKeys.empty() ? "" : ", " + extraKeys));
}

bool holdsInstallWork(const std::string& dataFolder) {
    for (const char* name : {".kelvarin-staging", ".kelvarin-backup", ".kelvarin-journal", ".kelvarin-partial"}) {
        // symlink_status does not follow links, so a dangling link counts as present too.
        if (fs::exists(fs::symlink_status(dataFolder + "/" + name))) return true;
    }
    return false;
}

}  // namespace installtest
