// The last step of every update run: a checked package (whole, or the entries fetched by range
// put together as a zip of their own) unpacked into the data folder, then the release's records
// written, the version record last.
#pragma once

#include "install/install_events.h"
#include "install/staged_install.h"
#include "platform/result.h"
#include "update/download_progress.h"
#include "update/release_record.h"
#include "update/update_places.h"

#include <string>
#include <vector>

// Unpacks the zip at packagePath (checked already) into places.dataFolder, then writes the
// release's text (when there is a release) as release.txt and version to version.md5, each
// through a file beside it replaced in one step: a record that cannot be written undoes the
// switch and fails the run, so the next start offers the update again. Sets progress's phase to
// Unpacking, then Switching. Logs the version record's lines; a failure is DiskFull when the
// disk had no room, and its reason is logged. With a listing (the signed record's files, for a
// package not checked against them yet), each file is held to it as it is unpacked, and a
// package that is not the listed one installs nothing (see installPackage).
platform::Result installRelease(const std::string& packagePath, const std::string& version,
                                const VerifiedRelease* release, const UpdatePlaces& places,
                                DownloadProgress& progress, const std::vector<PackageEntry>* listing = nullptr);

// The same for files the caller writes into the staging folder (see installBuiltFiles), with
// firstFiles written before the release's records.
platform::Result installBuiltRelease(const std::vector<std::string>& names, const StagedFileBuilder& build,
                                     const std::string& version, const VerifiedRelease& release,
                                     const std::vector<FinalFile>& firstFiles, const UpdatePlaces& places,
                                     DownloadProgress& progress);
