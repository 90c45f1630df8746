// Installing chosen files of a signed release from its chunk store: only the chunks the data
// folder lacks are fetched (by single byte ranges of the store's files), the others are read
// from the installed files through the installed release's index, and every file is put
// together in the staging folder and switched in as a whole install is.
#pragma once

#include "net/http_client.h"
#include "platform/result.h"
#include "update/download_progress.h"
#include "update/release_record.h"
#include "update/update_places.h"
#include "update/update_query.h"

#include <string>
#include <vector>

// The installed release's chunk index in the data folder: its top index and all its group
// lists, written by a chunk install in the same step as release.txt, and taken only while
// release.txt's chunks= line names that top index.
inline constexpr const char* chunkTopName = "release-chunks.top";
inline constexpr const char* chunkListsName = "release-chunks.lists";

// Installs the files neededNames of release from the chunk store its record names, every
// other file in places.dataFolder kept as it is, and writes the chunk index, release.txt,
// release-floor.txt and version.md5 last.
//
// The installed release (release.txt, when one of server's keys signed it) tells where each
// chunk it knows lies in the installed files: its index from the data folder, else fetched from
// the server by its own chunks= line. The offered top index, the group lists the data folder
// lacks and the chunks it lacks are fetched through client from server's host by single range
// requests, neighbouring ranges closer than rangeMergeGap merged. Every list and chunk is held
// to its hash, every file to its signed size and SHA-256; an installed chunk that does not hash
// right is fetched instead. Memory stays bounded by the index, whatever the files' sizes.
//
// progress counts the bytes fetched. A failure is Stopped when progress.stopRequested ended it,
// DiskFull when a disk had no room, else Unsupported with the reason (a release without a
// store, a server without ranges, an index, list or chunk that does not match its hash or does
// not hold together, a network failure): nothing of it is installed, and the caller takes the
// next way.
platform::Result installChunks(const VerifiedRelease& release, const std::vector<std::string>& neededNames,
                               const UpdateServer& server, const UpdatePlaces& places, HttpClient& client,
                               DownloadProgress& progress);
