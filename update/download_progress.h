// What an update run reports while it runs, and the stop it is told: shared by the run's steps
// (download, ranges, install) and the launcher's frame loop, which reads it from another thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

// What the worker is doing, for the UPDATING... screen.
enum class UpdatePhase : int { Downloading, Unpacking, Switching };

// Where the bytes counted in received stand: the first stage of a run, or the whole package
// fetched after the changed files by range could not be (received counts again from 0).
enum class TransferStage : int { First, WholePackage };

// The worker writes the counters and the phase; the frame loop reads them and may set
// stopRequested.
struct DownloadProgress {
    // The announced package size as the percentage divides by it: 0 when unknown or above 2 GiB.
    std::atomic<std::int32_t> packageSize{0};
    // The package's size in bytes (0: unknown) and the bytes of it the launcher holds so far,
    // a resumed part included.
    std::atomic<std::uint64_t> packageTotal{0};
    std::atomic<std::uint64_t> received{0};
    std::atomic<UpdatePhase> phase{UpdatePhase::Downloading};
    std::atomic<TransferStage> stage{TransferStage::First};
    // The player closed the window or paused: the transfer ends soon and keeps what arrived.
    std::atomic<bool> stopRequested{false};
    // Bytes per second the transfers may read, 0 for no limit: the player's setting, which the
    // frame loop may change while the worker reads. A new run keeps it.
    std::atomic<std::uint64_t> readLimit{0};
    // Seconds until a dropped or stalled transfer is tried again; 0 while none waits.
    std::atomic<int> retryInSeconds{0};
    // How long one second of that countdown lasts: a second; a test that is about what the
    // retries do rather than how long they wait shortens it. Set before a run; a new run keeps it.
    std::chrono::milliseconds retrySecond{1000};

    // Sets packageSize from a size in bytes: what does not fit shows as 0 (no percentage).
    void showSize(long long size) {
        packageSize.store(size >= 0 && size <= INT32_MAX ? static_cast<std::int32_t>(size) : 0);
    }
    void showSize(std::uint64_t size) {
        packageSize.store(size <= INT32_MAX ? static_cast<std::int32_t>(size) : 0);
    }

    // Back to a new run's start (the flag to stop included).
    void reset() {
        packageSize.store(0);
        packageTotal.store(0);
        received.store(0);
        phase.store(UpdatePhase::Downloading);
        stage.store(TransferStage::First);
        stopRequested.store(false);
        retryInSeconds.store(0);
    }
};
