// The names a folder holds.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The names of everything in folder ("." and ".." left out), in no particular order; empty
// when the folder is missing or cannot be read.
std::vector<std::string> folderNames(const std::string& folder);

}  // namespace platform
