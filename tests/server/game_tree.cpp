/*
 * Turns a table of paths into a real folder and a folder back into such a table, so that published
 * and installed games can be compared entry by entry. Folders are compared by kind only, files
 * also by permission bits and bytes.
 */
#include "tests/server/game_tree.h"

#include "tests/support/test_support.h"

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace servertest {

void writeTree(const std::string& folder, const Tree& tree) {
    for (const auto& [name, entry] : tree) {
        fs::path path = fs::path(folder) / name;
        if (entry.isFolder) {
            fs::create_directories(path);
            continue;
        }
        fs::create_directories(path.parent_path());
        testsupport::writeFile(path.string(), entry.bytes);
        // Set after writing, because the umask may have narrowed the mode the file was created
        // with.
        chmod(path.c_str(), entry.mode);
    }
}

Tree readTree(const std::string& folder, const std::set<std::string>& skip) {
    Tree tree;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        std::string name = fs::relative(item.path(), folder).generic_string();
        // Only an exact relative path is skipped: skipping a folder's name still reads the files
        // below it.
        if (skip.count(name)) continue;
        TreeEntry entry;
        entry.isFolder = item.is_directory();
        if (!entry.isFolder) {
            struct stat info {};
            stat(item.path().c_str(), &info);
            // The mask drops the file type bits, leaving the form writeTree() takes.
            entry.mode = info.st_mode & 07777;
            entry.bytes = testsupport::readFile(item.path().string());
        }
        tree[name] = entry;
    }
    return tree;
}

std::string treeDifferences(const Tree& expected, const Tree& actual) {
    std::string report;
    for (const auto& [name, entry] : expected) {
        auto found = actual.find(name);
        // The chain reports only the first difference of an entry.
        if (found == actual.end()) report += name + ": missing\n";
        else if (found->second.isFolder != entry.isFolder) report += name + ": wrong kind\n";
        else if (found->second.mode != entry.mode) report += name + ": other mode\n";
        else if (found->second.bytes != entry.bytes) report += name + ": other content\n";
    }
    for (const auto& [name, entry] : actual) {
        if (!expected.count(name)) report += name + ": not expected\n";
    }
    return report;
}

}  // namespace servertest
