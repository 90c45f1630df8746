// The launcher updating itself, on a thread of its own while the player uses the window: the
// launcher's record is asked for and judged, a higher version is fetched (resumable, as the
// game's package is) and unpacked into versions/<X.Y.Z>/ beside the running one, qualified by
// running it with --self-test, and only then made active by replacing the pointer, so the
// next start runs it. Whatever stops it, the pointer names one whole version.
#pragma once

#include "platform/result.h"
#include "update/update_query.h"

#include <atomic>
#include <functional>
#include <string>

struct SelfUpdateJob {
    std::string root;            // the versions root of the running launcher (see version_pointer.h)
    std::string runningVersion;  // X.Y.Z of the running launcher
    // Where the launcher's record is asked for: its type is the launcher type, its keys the
    // running launcher's own.
    UpdateServer server;
    std::string downloadFolder;  // the user's private download folder, ending in a separator
    const std::atomic<bool>* stop = nullptr;  // ends a fetch early; the part is kept
    // The player's speed limit (bytes per second, 0: none), read as the package arrives; none:
    // unpaced.
    const std::atomic<std::uint64_t>* readLimit = nullptr;
    int selfTestTimeoutMs = 10000;            // longer and the new version does not qualify
    // Called as each step is reached ("locked", "judged", "fetched", "unpacked", "recorded",
    // "placed", "qualified", "switched", "done"), for the tests that stop the run there.
    std::function<void(const std::string& step)> reached = [](const std::string&) {};
};

// The package's name in the download folder, with its part and resume record beside it.
inline constexpr const char* launcherPackageName = "kelvarin-launcher-update.zip";

// Runs the whole update once. Logs one line per step: "Launcher update: 1.0.1 fetched" (its
// files in place in its folder), "... qualified", "... active"; or "... refused: <reason>" ("disk
// full" when the disk had no room) and nothing changes; "Launcher update: 1.0.1 is up to date" when
// the record offers the running version. Another launcher updating the same
// install leaves this one out. Success when a version became active or nothing was offered.
platform::Result runSelfUpdate(const SelfUpdateJob& job);
