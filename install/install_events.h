// What an install tells its caller while it runs, and the files it writes last. Shared by the
// install's steps and by whoever starts one, without either knowing the other's header.
#pragma once

#include "platform/result.h"

#include <functional>
#include <string>

// A file the install writes after the package's entries, whole, in one step.
struct FinalFile {
    std::string name;  // relative to the data folder
    std::string bytes;
};

// What the caller hears while the install runs. Each may be empty.
struct InstallEvents {
    std::function<void()> switching;  // the package is unpacked; the switch begins
    std::function<void(const std::string& name)> writingFinalFile;
    std::function<void(const std::string& name, const platform::Result& written)> wroteFinalFile;
};
