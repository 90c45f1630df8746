/*
 * Keeps the chosen limit as one line of text and turns steps into labels and rates. What is stored
 * is the limit's value, not its step number, and reading looks that value up in downloadLimitSteps
 * again. Both file functions append the file name directly, so dataFolder must end in a separator.
 */
#include "launcher/download_settings.h"

#include "platform/files.h"

#include <cstdio>

namespace {

constexpr const char* limitKey = "download-limit=";

// The step whose limit the text names, or the step count when none does.
std::size_t stepNamed(const std::string& text) {
    // Only the first occurrence of the key counts, and it must start a line. "download-limit=5"
    // followed by a line end gives "5", which is step 3.
    const std::string::size_type at = text.find(limitKey);
    if (at == std::string::npos || (at > 0 && text[at - 1] != '\n')) return downloadLimitStepCount;
    std::string value = text.substr(at + std::char_traits<char>::length(limitKey));
    value = value.substr(0, value.find_first_of("\r\n"));
    for (std::size_t step = 0; step < downloadLimitStepCount; ++step) {
        // Compared as text, so "05" or "5 " matches no step.
        if (value == std::to_string(downloadLimitSteps[step])) return step;
    }
    return downloadLimitStepCount;
}

}  // namespace

std::string downloadLimitLabel(std::size_t step) {
    const int limit = downloadLimitSteps[step % downloadLimitStepCount];
    return limit == 0 ? "LIMIT OFF" : "LIMIT " + std::to_string(limit) + " MB/S";
}

std::uint64_t downloadLimitRate(std::size_t step) {
    return static_cast<std::uint64_t>(downloadLimitSteps[step % downloadLimitStepCount]) * 1000 * 1000;
}

std::size_t readDownloadLimit(const std::string& dataFolder) {
    const std::string path = dataFolder + downloadSettingsName;
    // A missing file is the normal first state, so it logs nothing.
    if (!platform::pathPresent(path)) return 0;
    const std::size_t step = stepNamed(platform::readWholeFile(path));
    if (step < downloadLimitStepCount) return step;
    platform::printReason(platform::failure(path + " does not read as a download limit: downloading without one"));
    return 0;
}

platform::Result writeDownloadLimit(const std::string& dataFolder, std::size_t step) {
    const std::string path = dataFolder + downloadSettingsName;
    const std::string fresh = path + ".new";
    (void)platform::removeFile(fresh);  // one a cut left behind
    std::FILE* file = platform::createNewFile(fresh);
    if (!file) return platform::lastSystemError();
    const std::string text = limitKey + std::to_string(downloadLimitSteps[step % downloadLimitStepCount]) + "\n";
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Flushed before the rename, so that the final name does not come to stand for data still
    // unwritten after a power cut.
    platform::Result flushed = platform::flushFile(file);
    // Closed whatever happened before, so the handle is released before the file is removed or
    // renamed.
    const bool closed = std::fclose(file) == 0;
    if (!written || !flushed || !closed) {
        (void)platform::removeFile(fresh);
        return flushed ? platform::failure("the settings file could not be written: " + fresh) : flushed;
    }
    return platform::replaceFile(fresh, path);
}
