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

// Whether topName names one of the work names on the data folder's file system: Windows opens
// ".KELVARIN-JOURNAL" and ".kelvarin-journal. " as ".kelvarin-journal", so the match ignores
// ASCII case and trailing dots and spaces on every system.
inline bool isWorkName(std::string topName) {
    while (!topName.empty() && (topName.back() == '.' || topName.back() == ' ')) topName.pop_back();
    for (char& c : topName) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return topName == staging || topName == backup || topName == journal || topName == partial;
}

}  // namespace installwork
