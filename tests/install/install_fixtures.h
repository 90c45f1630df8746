// What the staged-install tests share: a data folder's contents as a map, trees written to
// disk, and packages made from them by Python's zipfile (tests/install/make_zip.py).
#pragma once

#include "tests/support/test_support.h"

#include <map>
#include <string>

namespace installtest {

// Relative path -> "dir" for a folder, "f:<bytes>" for a file, "link:<target>" for a link.
using Tree = std::map<std::string, std::string>;

Tree snapshot(const std::string& root);

// Writes every folder and file of tree below root (made when missing).
void writeTree(const std::string& root, const Tree& tree);

// Runs make_zip.py on a description whose keys but "out" are body; returns the archive path.
std::string pythonZip(const testsupport::TempDir& dir, const std::string& name, const std::string& body);

// A package holding tree's files (and, with folders, its folders), written through a copy of
// the tree below dir.
std::string packageOf(const testsupport::TempDir& dir, const std::string& name, const Tree& tree,
                      const std::string& extraKeys = "", bool folders = true);

// The text as a JSON string, quotes included.
std::string json(const std::string& text);

// The names the install keeps its work under, as the data folder's top entries.
bool holdsInstallWork(const std::string& dataFolder);

}  // namespace installtest
