// Times the check of installed files as the launcher runs it (findDamagedContent), for
// bench/repair_figures.py.
//
//   kelvarin-bench-repair DATA_FOLDER ENTRIES_FILE RATE [STOP_AFTER_MS]
//
// ENTRIES_FILE holds one "<sha256 hex> <size> <name>" line per file below DATA_FOLDER; RATE is
// bytes per second (0: unlimited). Prints "seconds=<wall> bytes=<listed> damaged=<n>
// finished=<0|1>"; with STOP_AFTER_MS the stop flag is set after that many milliseconds and, when it
// stopped the check, "stop_latency_ms=<time from the flag to the return>" is printed too.
#include "install/installed_files.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

std::vector<PackageEntry> readEntries(const char* path) {
    std::vector<PackageEntry> entries;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        std::istringstream fields(line);
        PackageEntry entry;
        fields >> entry.sha256 >> entry.size >> std::ws;
        std::getline(fields, entry.name);
        entries.push_back(entry);
    }
    return entries;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s DATA_FOLDER ENTRIES_FILE RATE [STOP_AFTER_MS]\n", argv[0]);
        return 2;
    }
    std::string folder = argv[1];
    if (folder.back() != '/') folder += '/';
    const std::vector<PackageEntry> entries = readEntries(argv[2]);
    const std::uint64_t rate = std::strtoull(argv[3], nullptr, 10);
    std::uint64_t bytes = 0;
    for (const PackageEntry& entry : entries) bytes += entry.size;

    std::atomic<bool> stop{false};
    Clock::time_point stoppedAt{};
    std::thread stopper;
    if (argc > 4) {
        const int delay = std::atoi(argv[4]);
        stopper = std::thread([&stop, &stoppedAt, delay] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            stoppedAt = Clock::now();
            stop.store(true);
        });
    }
    const Clock::time_point start = Clock::now();
    const ContentCheck check = findDamagedContent(folder, entries, rate, stop);
    const Clock::time_point end = Clock::now();
    if (stopper.joinable()) stopper.join();
    std::printf("seconds=%.3f bytes=%llu damaged=%zu finished=%d\n", std::chrono::duration<double>(end - start).count(),
                static_cast<unsigned long long>(bytes), check.damaged.size(), check.finished ? 1 : 0);
    if (argc > 4 && !check.finished) {
        std::printf("stop_latency_ms=%.1f\n", std::chrono::duration<double, std::milli>(end - stoppedAt).count());
    }
    return 0;
}
