// The update download: fetches the package, saves and unpacks it, and records the new version.
// It runs on the launcher's update thread.
#pragma once

#include "net/http_client.h"
#include "update/package_download.h"
#include "update/release_record.h"
#include "update/update_query.h"

#include <atomic>
#include <cstdint>
#include <string>

// How the download ended. errorText is the message a failed run leaves ("URL ERROR" when the
// server named no package), empty otherwise. failMessage is what the FAIL screen shows under its
// title ("DISK FULL"), empty for none.
struct DownloadOutcome {
    bool failed = false;
    std::string errorText;
    std::string failMessage;
};

// What the worker is doing, for the UPDATING... screen.
enum class UpdatePhase : int { Downloading, Unpacking, Switching };

// What the worker reports while it runs and what it is told, shared with the frame loop's
// thread. The worker writes the counters and the phase; the frame loop reads them and may set
// stopRequested.
struct DownloadProgress {
    // The announced package size as the percentage divides by it: 0 when unknown or above 2 GiB.
    std::atomic<std::int32_t> packageSize{0};
    // The package's size in bytes (0: unknown) and the bytes of it the launcher holds so far,
    // a resumed part included.
    std::atomic<std::uint64_t> packageTotal{0};
    std::atomic<std::uint64_t> received{0};
    std::atomic<UpdatePhase> phase{UpdatePhase::Downloading};
    // The player closed the window: the transfer ends soon and keeps what arrived.
    std::atomic<bool> stopRequested{false};

    // Back to a new run's start (the flag to stop included).
    void reset();
};

// Asks server for the package's path and size, fetches it through downloadClient into
// test.zip in the temporary folder, unpacks it into the data folder and writes version to
// version.md5 (through a file beside it, replaced in one step; a record that cannot be
// written fails the run). On an unsigned update a version of 32 hex digits is the package's MD5:
// a package with another one fails the run. A path the server names is percent-encoded where a request line needs it; one
// with CR, LF or NUL fails the run with "URL ERROR". progress follows the run for another
// thread to read (the announced size as soon as it is known, the package's bytes held as they
// arrive, a resumed part included).
//
// A download an earlier run left unfinished is taken up where it ended (see downloadPackage).
// progress.stopRequested ends the transfer within about 200 ms: the run fails and the part is
// kept for the next one. Before a byte is fetched, the data folder's disk must have room for
// the bytes still to come and the unpacked files (the signed record's entries, else twice the
// package); too little, or a download folder that fills up, fails the run with "DISK FULL".
//
// With a signed release record (one the version check accepted), the record names the package
// instead of the file and size queries: no byte past its size is read, its SHA-256 alone must
// match (see signedPackageExpectation), and every file in it must be the record's (name, size, mode, SHA-256) before anything is
// unpacked. When the package cannot be had from the server (no answer, another status, a body
// that ends short, another SHA-256), the record's mirrors are tried in order (fetchFromMirrors).
// After the install the record is kept as release.txt beside version.md5, written
// the same one-step way, before it.
//
// When the installed release.txt and the offered record are both signed and good, only the
// files that changed are fetched, by byte ranges from the package (installEntriesByRange); the
// whole package where ranges cannot serve.
DownloadOutcome downloadUpdate(const UpdateServer& server, const std::string& version, HttpClient& downloadClient,
                               DownloadProgress& progress, const std::string& releaseRecord = "");

// The install step of downloadUpdate on its own: unpacks the zip at packagePath (checked
// already) into the data folder, then writes releaseRecord (when not empty) as release.txt and
// version to version.md5, the same way and with the same log lines.
DownloadOutcome installReleasePackage(const std::string& packagePath, const std::string& version,
                                      const std::string& releaseRecord, DownloadProgress& progress);

// downloadUpdate without the incremental path: always the whole package.
DownloadOutcome downloadWholeUpdate(const UpdateServer& server, const std::string& version,
                                    HttpClient& downloadClient, DownloadProgress& progress,
                                    const std::string& releaseRecord = "");

// What a signed record holds its package to: the record's size (no byte past it is read), its
// SHA-256, and the room its files take unpacked. The SHA-256 alone judges the bytes: the record's
// version, the publisher's MD5 of the same bytes, is signed with them, so hashing MD5 again would
// add no trust, only a pass slower than loopback delivers.
PackageExpectation signedPackageExpectation(const ReleaseRecord& record);
