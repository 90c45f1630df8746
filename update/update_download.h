// The update run: carries out one update plan (the whole package, or entries by range) and is
// the one place that falls back from ranges to the whole package. It runs on the launcher's
// update thread.
#pragma once

#include "net/http_client.h"
#include "platform/result.h"
#include "update/download_progress.h"
#include "update/package_download.h"
#include "update/release_record.h"
#include "update/update_places.h"
#include "update/update_plan.h"
#include "update/update_query.h"

// Carries out plan. The whole package: asks server for the package's path and size (or takes
// them from the plan's signed release), fetches it through downloadClient into test.zip in
// places.downloadFolder (made when missing), unpacks it into places.dataFolder and writes the
// release's records, version.md5 last (see installRelease). On an unsigned update a version of
// 32 hex digits is the package's MD5: a package with another one fails the run. A path the
// server names is percent-encoded where a request line needs it. progress follows the run for
// another thread to read (the announced size as soon as it is known, the package's bytes held
// as they arrive, a resumed part included).
//
// A download an earlier run left unfinished is taken up where it ended (see downloadPackage); one
// that drops or stalls is taken up again within the run (see downloadPackageRetrying).
// progress.stopRequested ends the transfer within about 200 ms: the run fails and the part is
// kept for the next one. Before a byte is fetched, the data folder's disk must have room for
// the bytes still to come and the unpacked files (the signed record's entries, else twice the
// package).
//
// With a signed release, the record names the package instead of the file and size queries: no
// byte past its size is read, its SHA-256 alone must match (see signedPackageExpectation), and
// every file in it must be the record's (name, size, mode, SHA-256) before anything is
// unpacked. When the package cannot be had from the server (no answer, another status, a body
// that ends short, another SHA-256), the record's mirrors are tried in order (fetchFromMirrors).
//
// Chunks: see installChunks. Where the chunk store cannot serve, one line "Fetching the changed
// files by range: <why>" is logged and the entries are fetched by range.
// Entries by range: see installEntriesByRange. Where ranges cannot serve, one line "Fetching the
// whole package: <why>" is logged and the whole package is fetched and installed as above.
//
// A failure is Refused when the server named no package, or one whose path cannot be asked for
// (CR, LF or NUL in it); DiskFull when a disk has too little room or fills up; Stopped when the
// stop flag ended it; else Failed, with a reason line in the log.
platform::Result downloadUpdate(const UpdatePlan& plan, const UpdateServer& server, const UpdatePlaces& places,
                                HttpClient& downloadClient, DownloadProgress& progress);

// What a signed record holds its package to: the record's size (no byte past it is read), its
// SHA-256, and the room its files take unpacked. The SHA-256 alone judges the bytes: the record's
// version, the publisher's MD5 of the same bytes, is signed with them, so hashing MD5 again would
// add no trust, only a pass slower than loopback delivers.
PackageExpectation signedPackageExpectation(const ReleaseRecord& record);
