// The names the staged install keeps its work under, at the top of the data folder. A package
// never writes there: an entry whose first name component is one of these is refused.
#pragma once

#include <string>

namespace installwork {

inline const char* const staging = ".kelvarin-staging";
inline const char* const backup = ".kelvarin-backup";
inline const char* const journal = ".kelvarin-journal";
// What a file written in one step (the journal, a final file) is first written as.
inline const char* const partial = ".kelvarin-partial";

inline bool isWorkName(const std::string& topName) {
    return topName == staging || topName == backup || topName == journal || topName == partial;
}

}  // namespace installwork
