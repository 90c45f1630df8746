// The install's id: 32 lowercase hex digits drawn once from the system's random source and
// kept in the data folder (install-id.txt), so that a phased rollout takes the same installs
// from one check to the next. It says nothing about the player and is never sent anywhere.
#pragma once

#include <string>

inline constexpr const char* installIdName = "install-id.txt";

// The id kept in dataFolder (which ends in the platform's separator); when there is none, or
// what is there is not an id, a new one is made and put in place in one step (written beside it,
// put on the disk, then renamed over the name). When it cannot be kept, the new id serves this
// run alone and the reason is logged. Empty only when the random source fails.
std::string installIdOf(const std::string& dataFolder);

// Whether text is an id as installIdOf makes them.
bool isInstallId(const std::string& text);
