/*
 * Compares files on disk with their listed sizes and SHA-256 digests, by size alone or by reading
 * them in full. A full read hashes one piece, asks the pace how long to wait and sleeps that wait
 * in slices, looking at the stop flag in between. One pace and one buffer serve a whole scan, so
 * the rate holds across files, not for each file. The locked check runs the scan twice: over the
 * whole record, then over only the names found damaged.
 */
#include "install/installed_files.h"

#include "install/digest.h"
#include "install/read_pace.h"
#include "platform/files.h"
#include "platform/folder_lock.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

// Small enough that a stop is seen at once at any disk speed, large enough for few calls.
constexpr std::size_t pieceSize = 256 * 1024;
// The longest sleep between two looks at the stop flag.
constexpr double stopLookInterval = 0.05;

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Sleeps the pace's wait in short slices; false when stop came first.
bool waitUnlessStopped(double seconds, const std::atomic<bool>& stop) {
    while (seconds > 0) {
        if (stop.load(std::memory_order_relaxed)) return false;
        const double slice = std::min(seconds, stopLookInterval);
        std::this_thread::sleep_for(std::chrono::duration<double>(slice));
        seconds -= slice;
    }
    // Also answers for a wait of 0, where the loop never ran, so an unlimited scan still sees stop
    // after every piece.
    return !stop.load(std::memory_order_relaxed);
}

enum class Verdict { Whole, Damaged, Stopped };

// Holds stop by reference: the flag must outlive the scan.
struct Reading {
    ReadPace pace;
    const std::atomic<bool>& stop;
    std::unique_ptr<char[]> piece{new char[pieceSize]};
};

Verdict hashFile(Reading& reading, const std::string& path, const PackageEntry& entry) {
    std::FILE* file = platform::openFile(path, "rb");
    if (!file) return Verdict::Damaged;
    Digest digest(Digest::Kind::Sha256);
    std::uint64_t total = 0;
    Verdict verdict = Verdict::Whole;
    for (;;) {
        const std::size_t got = std::fread(reading.piece.get(), 1, pieceSize, file);
        digest.update(reading.piece.get(), got);
        total += got;
        // At 1048576 bytes per second a first full piece of 262144 bytes is due after 0.25 s,
        // slept in slices of at most 0.05 s.
        if (!waitUnlessStopped(reading.pace.afterRead(got, steadySeconds()), reading.stop)) {
            verdict = Verdict::Stopped;
            break;
        }
        // A short read means the end or an error. A file of exactly one piece takes a second read,
        // which gets 0 bytes.
        if (got < pieceSize) break;
    }
    // Must be asked before fclose, after which the stream is gone.
    const bool readError = std::ferror(file) != 0;
    std::fclose(file);
    if (verdict == Verdict::Stopped) return verdict;
    const bool same = !readError && total == entry.size && digest.finishHex() == entry.sha256;
    return same ? Verdict::Whole : Verdict::Damaged;
}

std::vector<PackageEntry> entriesNamed(const std::vector<PackageEntry>& entries, const std::vector<std::string>& names) {
    std::vector<PackageEntry> chosen;
    for (const PackageEntry& entry : entries) {
        if (std::find(names.begin(), names.end(), entry.name) != names.end()) chosen.push_back(entry);
    }
    return chosen;
}

}  // namespace

std::vector<std::string> filesOfWrongSize(const std::string& dataFolder, const std::vector<PackageEntry>& entries) {
    std::vector<std::string> wrong;
    for (const PackageEntry& entry : entries) {
        const long long size = platform::regularFileSize(dataFolder + entry.name);
        // The sign is tested before the cast, which would turn a negative size into a huge one.
        if (size < 0 || static_cast<std::uint64_t>(size) != entry.size) wrong.push_back(entry.name);
    }
    return wrong;
}

ContentCheck findDamagedContent(const std::string& dataFolder, const std::vector<PackageEntry>& entries,
                                std::uint64_t bytesPerSecond, const std::atomic<bool>& stop) {
    ContentCheck check;
    Reading reading{ReadPace(bytesPerSecond), stop};
    for (const PackageEntry& entry : entries) {
        if (stop.load(std::memory_order_relaxed)) return check;
        const Verdict verdict = hashFile(reading, dataFolder + entry.name, entry);
        // Names found so far stay in the result, so callers must look at finished before trusting
        // damaged as complete.
        if (verdict == Verdict::Stopped) return check;
        if (verdict == Verdict::Damaged) check.damaged.push_back(entry.name);
    }
    check.finished = true;
    return check;
}

ContentCheck checkInstalledContent(const std::string& dataFolder, const InstalledRecord& record,
                                   std::uint64_t bytesPerSecond, const std::atomic<bool>& stop) {
    ContentCheck scan = findDamagedContent(dataFolder, record.entries, bytesPerSecond, stop);
    if (!scan.finished || scan.damaged.empty()) return scan;
    platform::FolderLock lock;
    // An empty result has finished false, so it cannot pass for a scan that found no damage.
    if (!lock.tryTake(dataFolder)) return {};
    // Compared only once the lock is held: earlier, the record could still change between this
    // look and the second read.
    if (platform::readWholeFile(dataFolder + record.name) != record.text) return {};
    return findDamagedContent(dataFolder, entriesNamed(record.entries, scan.damaged), bytesPerSecond, stop);
}
