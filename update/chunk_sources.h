// The indexes a chunk install reads: the offered release's top index and group lists, fetched
// and held to their hashes, and where the installed release's chunks lie in the installed files.
#pragma once

#include "chunks/chunk_index.h"
#include "net/http_client.h"
#include "platform/result.h"
#include "update/download_progress.h"
#include "update/package_ranges.h"
#include "update/release_record.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

// A store's index in memory: the top index, its bytes, and every group list (the lists file).
struct StoreIndex {
    TopIndex top;
    std::string topBytes;
    std::string lists;
};

// An installed chunk: which installed file holds it, and where.
struct LocalChunk {
    std::string name;
    std::uint64_t offset = 0;
};

// Fetches through client (its host set) and counts what it fetched in progress.received.
class StoreFetcher {
public:
    StoreFetcher(HttpClient& client, DownloadProgress& progress) : m_client(client), m_progress(progress) {}

    // The top index store names, held to its SHA-256 and size. Failures as fetched (see
    // fetchRange), or Unsupported when it does not match or hold together.
    platform::Result fetchTop(const ChunkStoreRef& store, StoreIndex& index);

    // Fills index.lists: the lists known (a store's lists whose hashes match) are taken from
    // there, the others fetched from listsPath by merged ranges; each held to its hash, and the
    // whole to the top's lists hash. Lists above the memory allowance are Unsupported.
    platform::Result fetchLists(const std::string& listsPath, const StoreIndex* known, StoreIndex& index);

    // The bytes of range of path (a file of total bytes), counted.
    platform::Result fetch(const std::string& path, const ByteRange& range, std::uint64_t total, std::string& out);

    // Where fetched bytes would go, for counting them in advance.
    std::uint64_t listBytesToFetch(const StoreIndex& index, const StoreIndex* known) const;

private:
    HttpClient& m_client;
    DownloadProgress& m_progress;
};

// A failure of the chunk path, with its reason: the update goes on by the next path (Unsupported).
platform::Result refusedChunks(const std::string& reason);

// The path of a store file named by hash beside the top index at topPath ("<dir>/<hex><suffix>").
std::string storeFilePath(const std::string& topPath, const std::string& hash, const char* suffix);

// The chunks of file as its groups list them, in order. Nothing, with reason, when a list does
// not read.
std::optional<std::vector<ChunkRef>> chunksOfFile(const StoreIndex& index, const ChunkedFile& file, std::string& reason);

// Where each chunk of the installed files lies: names are the installed record's entries by
// content hash (hex); the first place found for a chunk is kept.
std::map<std::string, LocalChunk> localChunks(const StoreIndex& installed,
                                              const std::multimap<std::string, std::string>& namesByHash);
