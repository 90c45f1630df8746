// Game folders for the server tests: writing one from a table, and reading a folder back as a
// table to compare what the launcher installed with what was published.
#pragma once

#include <map>
#include <set>
#include <string>

namespace servertest {

struct TreeEntry {
    bool isFolder = false;
    unsigned mode = 0;  // permission bits; folders leave it 0 (they get the umask's)
    std::string bytes;
    bool operator==(const TreeEntry& other) const {
        return isFolder == other.isFolder && mode == other.mode && bytes == other.bytes;
    }
};

// Relative path ("data/a.txt", folders "saves") to entry.
using Tree = std::map<std::string, TreeEntry>;

// Writes every entry below folder, creating folders as needed, and applies the file modes.
void writeTree(const std::string& folder, const Tree& tree);

// Reads everything below folder; names in skip (relative paths) are left out.
Tree readTree(const std::string& folder, const std::set<std::string>& skip = {});

// "path: what differs" lines for a gtest message; empty when both are the same.
std::string treeDifferences(const Tree& expected, const Tree& actual);

}  // namespace servertest
