// The player's download setting that outlives a run: the speed limit, kept in a small text file
// in the data folder ("download-limit=5", megabytes of 1,000,000 bytes per second; 0 for none).
// The file is written in one step (a new file renamed over the old one), so a cut leaves the
// old setting or the new one, never half of one.
#pragma once

#include "platform/result.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The file's name in the data folder.
inline constexpr const char* downloadSettingsName = "launcher-settings.txt";

// The limits a click steps through, in MB/s; the first is no limit.
inline constexpr int downloadLimitSteps[] = {0, 1, 2, 5, 10, 20, 50};
inline constexpr std::size_t downloadLimitStepCount = sizeof downloadLimitSteps / sizeof downloadLimitSteps[0];

// "LIMIT OFF", "LIMIT 5 MB/S": the button's label for a step (taken modulo the steps).
std::string downloadLimitLabel(std::size_t step);
// Bytes per second of a step; 0 for no limit.
std::uint64_t downloadLimitRate(std::size_t step);

// The step the file in dataFolder keeps. No file is no limit; a file that does not read (no
// such line, a value that is not one of the steps, an unreadable file) is no limit too, with a
// reason line in the log saying so.
std::size_t readDownloadLimit(const std::string& dataFolder);
// Keeps step in dataFolder's file. A failure leaves the old file and says why.
[[nodiscard]] platform::Result writeDownloadLimit(const std::string& dataFolder, std::size_t step);
