#include "update/chunk_sources.h"

#include "update/range_fetch.h"

#include <algorithm>

namespace {

using platform::Result;

// The most bytes of group lists held in memory: the lists of about 90 GB of content.
constexpr std::uint64_t listsAllowance = 64ull << 20;

std::string hashOf(const std::string& bytes) {
    return sha256Raw(bytes.data(), bytes.size());
}

// The known lists by hash, as spans of the known lists file.
std::map<std::string, const ChunkGroup*> knownLists(const StoreIndex* known) {
    std::map<std::string, const ChunkGroup*> lists;
    if (known) {
        for (const ChunkGroup& group : known->top.groups) lists.emplace(group.listHash, &group);
    }
    return lists;
}

}  // namespace

Result refusedChunks(const std::string& reason) {
    return platform::failure(reason, platform::Failure::Unsupported);
}

std::string storeFilePath(const std::string& topPath, const std::string& hash, const char* suffix) {
    const std::size_t slash = topPath.rfind('/');
    return topPath.substr(0, slash == std::string::npos ? 0 : slash + 1) + hexOf(hash) + suffix;
}

Result StoreFetcher::fetch(const std::string& path, const ByteRange& range, std::uint64_t total, std::string& out) {
    Result fetched = fetchRange(m_client, path, range, total, [&](std::uint64_t, const char* data, std::size_t size) {
        out.append(data, size);
        m_progress.received.fetch_add(size);
        return true;
    });
    return fetched;
}

Result StoreFetcher::fetchTop(const ChunkStoreRef& store, StoreIndex& index) {
    if (store.size == 0 || store.size > listsAllowance) return refusedChunks("the top index's signed size is out of bounds");
    index.topBytes.clear();
    Result fetched = fetch(store.path, ByteRange{0, store.size - 1}, store.size, index.topBytes);
    if (!fetched) return fetched;
    if (hexOf(hashOf(index.topBytes)) != store.sha256) return refusedChunks("the top index does not match its signed SHA-256");
    std::string reason;
    std::optional<TopIndex> top = parseTopIndex(index.topBytes, reason);
    if (!top) return refusedChunks("the top index does not hold together: " + reason);
    index.top = std::move(*top);
    return platform::success();
}

// The ranges of the lists file that hold the lists known does not: lists closer than the merge
// gap come in one request, gap included. Measured on a 1 GiB game of 200 files whose next
// version changed 5% of its bytes over 30 files (bench/delta_figures.py --corpus): 78 changed
// lists (259 KB) came in 44 requests with no gap, in 26 (284 KB) with 4 KiB and in 5 (802 KB,
// 0.08% of the game) with 64 KiB; the pack's 1,426 new chunks in 90, 89 and 85 requests, 0.3%
// more bytes at 64 KiB. Only 64 KiB kept the requests within one per changed run plus four
// and the index fetched under 0.1% of the game.
std::vector<ByteRange> missingListRanges(const StoreIndex& index, const StoreIndex* known) {
    const std::map<std::string, const ChunkGroup*> lists = knownLists(known);
    std::vector<const ChunkGroup*> missing;
    for (const ChunkGroup& group : index.top.groups) {
        if (!lists.count(group.listHash)) missing.push_back(&group);
    }
    std::sort(missing.begin(), missing.end(),
              [](const ChunkGroup* a, const ChunkGroup* b) { return a->listOffset < b->listOffset; });
    std::vector<ByteRange> ranges;
    for (const ChunkGroup* group : missing) {
        const std::uint64_t last = group->listOffset + group->listSize - 1;
        if (ranges.empty() || group->listOffset > ranges.back().last + 1 + rangeMergeGap) {
            ranges.push_back({group->listOffset, last});
        }
        ranges.back().last = std::max(ranges.back().last, last);
    }
    return ranges;
}

std::uint64_t StoreFetcher::listBytesToFetch(const StoreIndex& index, const StoreIndex* known) const {
    std::uint64_t total = 0;
    for (const ByteRange& range : missingListRanges(index, known)) total += range.size();
    return total;
}

Result StoreFetcher::fetchLists(const std::string& listsPath, const StoreIndex* known, StoreIndex& index) {
    const TopIndex& top = index.top;
    if (top.listsSize > listsAllowance) return refusedChunks("the group lists take more memory than allowed");
    index.lists.assign(top.listsSize, '\0');
    const std::map<std::string, const ChunkGroup*> lists = knownLists(known);
    for (const ChunkGroup& group : top.groups) {
        auto found = lists.find(group.listHash);
        if (found != lists.end()) {
            index.lists.replace(group.listOffset, group.listSize, known->lists, found->second->listOffset, group.listSize);
        }
    }
    for (const ByteRange& range : missingListRanges(index, known)) {
        std::string bytes;
        Result fetched = fetch(listsPath, range, top.listsSize, bytes);
        if (!fetched) return fetched;
        index.lists.replace(range.first, bytes.size(), bytes);
    }
    for (const ChunkGroup& group : top.groups) {
        if (hashOf(index.lists.substr(group.listOffset, group.listSize)) != group.listHash) {
            return refusedChunks("a group list does not match its hash");
        }
    }
    if (hashOf(index.lists) != top.listsHash) return refusedChunks("the group lists do not match their hash");
    return platform::success();
}

std::optional<std::vector<ChunkRef>> chunksOfFile(const StoreIndex& index, const ChunkedFile& file, std::string& reason) {
    std::vector<ChunkRef> chunks;
    for (std::uint32_t g = file.firstGroup; g < file.firstGroup + file.groupCount; ++g) {
        const ChunkGroup& group = index.top.groups[g];
        std::optional<std::vector<ChunkRef>> list =
            parseGroupList(index.lists.substr(group.listOffset, group.listSize), group, index.top, reason);
        if (!list) return std::nullopt;
        chunks.insert(chunks.end(), list->begin(), list->end());
    }
    return chunks;
}

std::map<std::string, LocalChunk> localChunks(const StoreIndex& installed,
                                              const std::multimap<std::string, std::string>& namesByHash) {
    std::map<std::string, LocalChunk> places;
    for (const ChunkedFile& file : installed.top.files) {
        auto name = namesByHash.find(hexOf(file.hash));
        if (name == namesByHash.end()) continue;
        std::string reason;
        std::optional<std::vector<ChunkRef>> chunks = chunksOfFile(installed, file, reason);
        if (!chunks) continue;
        std::uint64_t offset = 0;
        for (const ChunkRef& chunk : *chunks) {
            places.emplace(chunk.hash, LocalChunk{name->second, offset});
            offset += chunk.rawSize;
        }
    }
    return places;
}
