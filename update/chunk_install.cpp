#include "update/chunk_install.h"

#include "chunks/chunk_codec.h"
#include "platform/files.h"
#include "update/assembled_file.h"
#include "update/chunk_sources.h"
#include "update/installed_release.h"
#include "update/range_fetch.h"
#include "update/release_install.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

namespace {

using platform::Failure;
using platform::Result;

// Where a fetched chunk lies in the download folder's part file.
struct FetchedChunk {
    std::uint64_t at = 0;
    ChunkRef chunk;
};

// A chunk of the pack to fetch: where it lies in the pack.
struct PackSpan {
    std::uint64_t offset = 0;
    ChunkRef chunk;
};

using File = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

class ChunkInstall {
public:
    ChunkInstall(const VerifiedRelease& release, const UpdateServer& server, const UpdatePlaces& places,
                 HttpClient& client, DownloadProgress& progress)
        : m_release(release), m_record(release.record()), m_server(server), m_places(places), m_client(client),
          m_progress(progress), m_fetcher(client, progress) {}

    Result run(const std::vector<std::string>& names);

private:
    void loadInstalledIndex();
    Result planFiles(const std::vector<std::string>& names);
    Result checkRoom() const;
    Result fetchMissing(const std::string& partPath);
    Result build(const std::string& name, const std::string& stagedPath);
    Result assembleTrusting(const std::vector<PackSpan>& spans, AssembledFile& out);
    Result assembleChecking(const std::vector<PackSpan>& spans, AssembledFile& out);
    std::pair<std::size_t, std::uint64_t> installedRun(const std::vector<PackSpan>& spans, std::size_t at) const;
    Result fetchedChunk(const ChunkRef& chunk, std::uint64_t packOffset, std::string& raw);
    bool readLocal(const ChunkRef& chunk, std::string& raw);
    std::FILE* installedFile(const std::string& name);

    const VerifiedRelease& m_release;
    const ReleaseRecord& m_record;
    const UpdateServer& m_server;
    const UpdatePlaces& m_places;
    HttpClient& m_client;
    DownloadProgress& m_progress;
    StoreFetcher m_fetcher;

    StoreIndex m_offered;
    std::optional<StoreIndex> m_installed;
    std::map<std::string, LocalChunk> m_local;
    // Each needed file's chunks with where each lies in the pack.
    std::map<std::string, std::vector<PackSpan>> m_files;
    std::map<std::string, const PackageEntry*> m_entries;
    std::map<std::string, FetchedChunk> m_fetched;
    File m_part{nullptr, std::fclose};
    std::map<std::string, File> m_open;  // installed files read for their chunks
    std::size_t m_toBuild = 0;            // files build has still to write
};

// The installed release's index: the data folder's copy when release.txt's chunks= line names
// it, else fetched by that line. Without one, every chunk is fetched.
void ChunkInstall::loadInstalledIndex() {
    std::optional<VerifiedRelease> installed = signedRecordOfType(
        platform::readWholeFile(m_places.dataFolder + installedRecordName), m_server.releaseKeys, m_server.packageType);
    if (!installed || !installed->record().chunks) return;
    const ChunkStoreRef& store = *installed->record().chunks;
    StoreIndex index;
    index.topBytes = platform::readWholeFile(m_places.dataFolder + chunkTopName);
    std::string reason;
    std::optional<TopIndex> top;
    if (hexOf(sha256Raw(index.topBytes.data(), index.topBytes.size())) == store.sha256) {
        top = parseTopIndex(index.topBytes, reason);
    }
    if (top) {
        index.top = std::move(*top);
        index.lists = platform::readWholeFile(m_places.dataFolder + chunkListsName);
        if (sha256Raw(index.lists.data(), index.lists.size()) != index.top.listsHash) index.lists.clear();
    }
    const bool whole = top && index.lists.size() == index.top.listsSize;
    if (!whole) {
        // A repair's installed release is the offered one: its top index came already.
        if (store.sha256 == m_record.chunks->sha256) {
            index.topBytes = m_offered.topBytes;
            index.top = m_offered.top;
        } else if (!m_fetcher.fetchTop(store, index)) {
            return;
        }
        if (!m_fetcher.fetchLists(storeFilePath(store.path, index.top.listsHash, ".lists"), nullptr, index)) return;
    }
    std::multimap<std::string, std::string> namesByHash;
    for (const PackageEntry& entry : installed->record().entries) namesByHash.emplace(entry.sha256, entry.name);
    m_local = localChunks(index, namesByHash);
    m_installed = std::move(index);
}

Result ChunkInstall::planFiles(const std::vector<std::string>& names) {
    std::map<std::string, const ChunkedFile*> byHash;
    for (const ChunkedFile& file : m_offered.top.files) byHash.emplace(hexOf(file.hash), &file);
    for (const PackageEntry& entry : m_record.entries) m_entries[entry.name] = &entry;
    for (const std::string& name : names) {
        auto entry = m_entries.find(name);
        if (entry == m_entries.end()) return platform::failure(name + " is not a file of the release", Failure::Refused);
        auto file = byHash.find(entry->second->sha256);
        if (file == byHash.end() || file->second->size != entry->second->size) {
            return refusedChunks("the chunk store lacks " + name);
        }
        std::string reason;
        std::optional<std::vector<ChunkRef>> chunks = chunksOfFile(m_offered, *file->second, reason);
        if (!chunks) return refusedChunks("a group list does not hold together: " + reason);
        std::vector<PackSpan>& spans = m_files[name];
        std::uint32_t group = file->second->firstGroup;
        std::uint32_t left = m_offered.top.groups[group].chunkCount;
        for (const ChunkRef& chunk : *chunks) {
            if (left == 0) left = m_offered.top.groups[++group].chunkCount;
            --left;
            spans.push_back({m_offered.top.groups[group].packBase + chunk.offset, chunk});
        }
    }
    return platform::success();
}

// The rebuilt files are staged whole beside the installed ones before the switch.
Result ChunkInstall::checkRoom() const {
    std::uint64_t needed = 0;
    for (const auto& [name, spans] : m_files) needed += m_entries.at(name)->size;
    const long long room = platform::availableSpace(m_places.dataFolder);
    if (room >= 0 && needed > static_cast<std::uint64_t>(room)) {
        Result full = platform::failure("the rebuilt files need " + std::to_string(needed) + " bytes; the disk has room for " +
                                            std::to_string(room),
                                        Failure::DiskFull);
        platform::printReason(full);
        return full;
    }
    return platform::success();
}

// The chunks no installed file holds, fetched by merged ranges of the pack into partPath.
// The pack's ranges that hold the wanted chunks (by pack offset), neighbours closer than the
// merge gap in one range, gap included: a request costs more than the gap's bytes (see
// missingListRanges for the gap's figures).
using PackRange = std::pair<ByteRange, std::vector<const std::pair<const std::uint64_t, ChunkRef>*>>;

std::vector<PackRange> packRanges(const std::map<std::uint64_t, ChunkRef>& wanted) {
    std::vector<PackRange> ranges;
    for (const auto& placed : wanted) {
        const std::uint64_t offset = placed.first, end = offset + placed.second.packedSize - 1;
        if (ranges.empty() || offset > ranges.back().first.last + 1 + rangeMergeGap) {
            ranges.push_back({ByteRange{offset, end}, {}});
        }
        ranges.back().first.last = std::max(ranges.back().first.last, end);
        ranges.back().second.push_back(&placed);
    }
    return ranges;
}

Result ChunkInstall::fetchMissing(const std::string& partPath) {
    std::map<std::uint64_t, ChunkRef> wanted;  // by pack offset, each once
    for (const auto& [name, spans] : m_files) {
        for (const PackSpan& span : spans) {
            if (!m_local.count(span.chunk.hash)) wanted.emplace(span.offset, span.chunk);
        }
    }
    const auto ranges = packRanges(wanted);
    std::uint64_t total = m_progress.packageTotal.load();
    for (const auto& [range, chunks] : ranges) total += range.size();
    m_progress.packageTotal.store(total);
    m_progress.showSize(total);
    m_part.reset(platform::createNewFile(partPath));
    if (!m_part) return platform::lastSystemError();
    const std::string packPath = storeFilePath(m_record.chunks->path, m_offered.top.packHash, ".pack");
    std::uint64_t partSize = 0;
    for (const auto& [range, chunks] : ranges) {
        const std::uint64_t partBegin = partSize;
        Result written;
        Result fetched = fetchRange(m_client, packPath, range, m_offered.top.packSize,
                                    [&](std::uint64_t, const char* data, std::size_t size) {
                                        if (std::fwrite(data, 1, size, m_part.get()) != size) {
                                            written = platform::lastSystemError();
                                        }
                                        partSize += size;
                                        m_progress.received.fetch_add(size);
                                        return written.ok;
                                    });
        if (!written) return written;
        if (!fetched) return fetched;
        for (const auto* placed : chunks) {
            m_fetched[placed->second.hash] = {partBegin + (placed->first - range.first), placed->second};
        }
    }
    // Written, then read back as the files are put together.
    if (std::fclose(m_part.release()) != 0) return platform::lastSystemError();
    m_part.reset(platform::openFile(partPath, "rb"));
    if (!m_part) return platform::lastSystemError();
    return platform::success();
}

// An installed chunk, taken only when it still hashes right.
bool ChunkInstall::readLocal(const ChunkRef& chunk, std::string& raw) {
    auto place = m_local.find(chunk.hash);
    if (place == m_local.end()) return false;
    std::FILE* file = installedFile(place->second.name);
    if (!file) return false;
    raw.resize(chunk.rawSize);
    return platform::readFileAt(file, place->second.offset, raw.data(), raw.size()) == raw.size() &&
           sha256Raw(raw.data(), raw.size()) == chunk.hash;
}

std::FILE* ChunkInstall::installedFile(const std::string& name) {
    File& file = m_open.try_emplace(name, nullptr, std::fclose).first->second;
    if (!file) file.reset(platform::openFile(m_places.dataFolder + name, "rb"));
    return file.get();
}

Result ChunkInstall::fetchedChunk(const ChunkRef& chunk, std::uint64_t packOffset, std::string& raw) {
    std::string packed;
    auto fetched = m_fetched.find(chunk.hash);
    if (fetched != m_fetched.end()) {
        packed.resize(chunk.packedSize);
        if (platform::readFileAt(m_part.get(), fetched->second.at, packed.data(), packed.size()) != packed.size()) {
            return platform::lastSystemError();
        }
    } else {
        // An installed chunk that no longer hashes right (a damaged file) is fetched alone.
        m_progress.packageTotal.fetch_add(chunk.packedSize);
        const std::string packPath = storeFilePath(m_record.chunks->path, m_offered.top.packHash, ".pack");
        Result got = m_fetcher.fetch(packPath, ByteRange{packOffset, packOffset + chunk.packedSize - 1},
                                     m_offered.top.packSize, packed);
        if (!got) return got;
    }
    const std::string reason = unpackChunk(packed.data(), packed.size(), chunk, raw);
    if (!reason.empty()) return refusedChunks(reason);
    return platform::success();
}

// The most bytes copied between two looks at the stop flag.
constexpr std::uint64_t longestRun = 32 << 20;

// The chunks from spans[at] on that lie one after another in one installed file, up to about
// longestRun bytes: how many, and their bytes. None when spans[at] lies in no installed file.
std::pair<std::size_t, std::uint64_t> ChunkInstall::installedRun(const std::vector<PackSpan>& spans,
                                                                 std::size_t at) const {
    auto first = m_local.find(spans[at].chunk.hash);
    if (first == m_local.end()) return {0, 0};
    std::size_t count = 0;
    std::uint64_t bytes = 0;
    for (; at + count < spans.size() && bytes < longestRun; ++count) {
        auto place = m_local.find(spans[at + count].chunk.hash);
        if (place == m_local.end() || place->second.name != first->second.name ||
            place->second.offset != first->second.offset + bytes) {
            break;
        }
        bytes += spans[at + count].chunk.rawSize;
    }
    return {count, bytes};
}

// Installed chunks trusted: each run of them is copied from its installed file by the system,
// and only the whole file's hash tells whether they were what the index says. A run that
// cannot be copied (an installed file cut short or gone) leaves the file unfinished, which the
// hash then refuses.
Result ChunkInstall::assembleTrusting(const std::vector<PackSpan>& spans, AssembledFile& out) {
    std::string raw;
    for (std::size_t at = 0; at < spans.size();) {
        if (m_progress.stopRequested.load()) return platform::failure("stopped", Failure::Stopped);
        const auto [count, bytes] = installedRun(spans, at);
        if (count > 0) {
            const LocalChunk& place = m_local.at(spans[at].chunk.hash);
            std::FILE* source = installedFile(place.name);
            Result copied = source ? out.appendCopy(source, place.offset, bytes) : platform::failure("gone");
            if (!copied) return copied.kind == Failure::DiskFull ? copied : platform::success();
            at += count;
            continue;
        }
        Result got = fetchedChunk(spans[at].chunk, spans[at].offset, raw);
        if (got) got = out.append(raw.data(), raw.size());
        if (!got) return got;
        ++at;
    }
    return platform::success();
}

// Each installed chunk held to its own hash before it is taken; those that fail it are fetched.
Result ChunkInstall::assembleChecking(const std::vector<PackSpan>& spans, AssembledFile& out) {
    std::string raw;
    for (const PackSpan& span : spans) {
        if (m_progress.stopRequested.load()) return platform::failure("stopped", Failure::Stopped);
        Result got = readLocal(span.chunk, raw) ? platform::success() : fetchedChunk(span.chunk, span.offset, raw);
        if (got) got = out.append(raw.data(), raw.size());
        if (!got) return got;
    }
    return platform::success();
}

// The common case reads every byte once and hashes it once: installed chunks are copied
// unchecked and the rebuilt file is held to its signed SHA-256. An installed file damaged since
// its install fails that; the file is then put together again with every installed chunk
// checked on its own, the damaged ones fetched.
Result ChunkInstall::build(const std::string& name, const std::string& stagedPath) {
    const PackageEntry& entry = *m_entries.at(name);
    const std::vector<PackSpan>& spans = m_files.at(name);
    AssembledFile out;
    std::string sha256;
    Result built = out.create(stagedPath);
    if (built) built = assembleTrusting(spans, out);
    if (built) built = out.finish(sha256);
    if (built && (out.size() != entry.size || sha256 != entry.sha256)) {
        built = out.create(stagedPath);
        if (built) built = assembleChecking(spans, out);
        if (built) built = out.finish(sha256);
        if (built && (out.size() != entry.size || sha256 != entry.sha256)) {
            built = refusedChunks("the rebuilt " + name + " does not match its signed SHA-256");
        }
    }
    if (built) built = platform::setOpenFileMode(out.file(), entry.mode);
    if (built && !platform::flushesWholeFileSystems) built = platform::flushFile(out.file());
    Result closed = out.close();
    // The switch moves the installed files aside, which Windows refuses while one is open: they
    // close once the last file is built.
    if (--m_toBuild == 0) m_open.clear();
    return built ? closed : built;
}

Result ChunkInstall::run(const std::vector<std::string>& names) {
    std::printf("Fetching %llu files by chunks from: %s\n", static_cast<unsigned long long>(names.size()),
                m_record.chunks->path.c_str());
    Result step = m_fetcher.fetchTop(*m_record.chunks, m_offered);
    if (step) {
        loadInstalledIndex();
        const StoreIndex* known = m_installed ? &*m_installed : nullptr;
        m_progress.packageTotal.store(m_progress.received.load() + m_fetcher.listBytesToFetch(m_offered, known));
        step = m_fetcher.fetchLists(storeFilePath(m_record.chunks->path, m_offered.top.listsHash, ".lists"), known,
                                    m_offered);
    }
    if (step) step = planFiles(names);
    if (step) step = checkRoom();
    Result folder = step ? makeDownloadFolder(m_places) : step;
    if (!folder) return folder;
    const std::string partPath = m_places.downloadFolder + "chunks.part";
    step = fetchMissing(partPath);
    if (step) {
        const std::vector<FinalFile> index = {{chunkTopName, m_offered.topBytes}, {chunkListsName, m_offered.lists}};
        m_toBuild = names.size();
        step = installBuiltRelease(
            names, [this](const std::string& name, const std::string& staged) { return build(name, staged); },
            m_record.version, m_release, index, m_places, m_progress);
    }
    m_part.reset();
    m_open.clear();
    (void)platform::removeFile(partPath);
    return step;
}

}  // namespace

Result installChunks(const VerifiedRelease& release, const std::vector<std::string>& neededNames,
                     const UpdateServer& server, const UpdatePlaces& places, HttpClient& client,
                     DownloadProgress& progress) {
    if (!release.record().chunks) return refusedChunks("the release has no chunk store");
    // The switch that writes the records needs a file to move; the range install fetches one.
    if (neededNames.empty()) return refusedChunks("no file needs fetching");
    client.setHost(server.baseUrl + "/", server.port);
    client.setTrustedCertificates(server.trustedCertificates);
    client.setStopFlag(&progress.stopRequested);
    progress.received.store(0);
    Result result = ChunkInstall(release, server, places, client, progress).run(neededNames);
    client.setStopFlag(nullptr);
    if (result) return result;
    if (progress.stopRequested.load()) return platform::failure("stopped", Failure::Stopped);
    if (result.kind == Failure::DiskFull || result.kind == Failure::Refused) return result;
    return refusedChunks(result.reason);
}
