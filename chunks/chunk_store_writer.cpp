/*
 * Cuts the input files into chunks, packs them into one temporary pack file and gathers the
 * encoded chunk lists in memory. Bytes go from addFile through chunkLength to addChunk, which
 * appends to the pack; closeGroup turns the pending chunks into one list and one group entry of
 * the top index. Offsets and group bases come from the running pack size. The pack and the lists
 * are hashed and placed before the top index, because that index holds both hashes.
 */
#include "chunks/chunk_store_writer.h"

#include "chunks/chunk_codec.h"
#include "chunks/content_chunker.h"
#include "platform/files.h"

#include <openssl/evp.h>

#include <cstring>
#include <map>
#include <memory>

namespace {

using platform::Result;

// A running SHA-256.
class RunningHash {
public:
    RunningHash() : m_context(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr); }
    void update(const void* data, std::size_t size) { EVP_DigestUpdate(m_context.get(), data, size); }
    // Returns the raw digest bytes, not hex. The context is finalised here, so nothing may be
    // added afterwards.
    std::string finish() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_context.get(), digest, &length);
        return std::string(reinterpret_cast<const char*>(digest), length);
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> m_context;
};

// Writes the pack and gathers the lists while the files are cut.
class StoreBuilder {
public:
    explicit StoreBuilder(std::FILE* pack) : m_pack(pack) {}

    Result addFile(const std::string& path);
    std::string finishPack() { return m_packHash.finish(); }
    TopIndex& top() { return m_top; }
    const std::string& lists() const { return m_lists; }

private:
    Result addChunk(const unsigned char* data, std::size_t size);
    void closeGroup();

    // Borrowed: the builder never closes it, writeChunkStore does.
    std::FILE* m_pack;
    RunningHash m_packHash;
    TopIndex m_top;
    std::string m_lists;
    // The open group's chunks in file order, with a repeated chunk listed again.
    std::vector<ChunkRef> m_group;
    std::map<std::string, ChunkRef> m_groupChunks;  // the open group's chunks by hash, packed once
    // The pack position where the open group starts; chunk offsets count from here.
    std::uint64_t m_groupBase = 0;
    std::uint64_t m_groupRaw = 0;
};

// Records one chunk in the open group and appends its packed bytes to the pack, unless the group
// already holds a chunk of that hash. A repeat in a later group is packed again, since its offset
// must count from that group's own base.
Result StoreBuilder::addChunk(const unsigned char* data, std::size_t size) {
    ChunkRef chunk;
    chunk.hash = sha256Raw(data, size);
    chunk.rawSize = static_cast<std::uint32_t>(size);
    auto known = m_groupChunks.find(chunk.hash);
    if (known != m_groupChunks.end()) {
        // Takes over the earlier copy's offset and packed size, so both entries point at the same
        // packed bytes.
        chunk = known->second;
    } else {
        const std::string packed = packChunk(reinterpret_cast<const char*>(data), size);
        if (packed.empty()) return platform::failure("zstd cannot pack a chunk");
        chunk.packedSize = static_cast<std::uint32_t>(packed.size());
        // Must come before packSize grows: with a group base of 1000 and 1500 bytes packed so far,
        // the chunk lies at offset 500.
        chunk.offset = static_cast<std::uint32_t>(m_top.packSize - m_groupBase);
        if (std::fwrite(packed.data(), 1, packed.size(), m_pack) != packed.size()) return platform::lastSystemError();
        m_packHash.update(packed.data(), packed.size());
        m_top.packSize += packed.size();
        m_groupChunks[chunk.hash] = chunk;
    }
    m_group.push_back(chunk);
    // Counts unpacked bytes, repeats included, because each listed chunk stands for content of the
    // file.
    m_groupRaw += size;
    if (isGroupEnd(chunk.hash, m_group.size())) closeGroup();
    return platform::success();
}

// Encodes the pending chunks as one list, adds the group's entry to the top index and resets the
// state for the next group. The list's offset is taken before the list is appended. With nothing
// pending it does nothing, so addFile can call it even when the last chunk has just ended a group.
void StoreBuilder::closeGroup() {
    if (m_group.empty()) return;
    ChunkGroup group;
    const std::string list = encodeGroupList(m_group);
    group.listHash = sha256Raw(list.data(), list.size());
    group.listOffset = m_lists.size();
    group.listSize = static_cast<std::uint32_t>(list.size());
    group.chunkCount = static_cast<std::uint32_t>(m_group.size());
    group.packBase = m_groupBase;
    group.rawSize = m_groupRaw;
    m_lists += list;
    m_top.groups.push_back(group);
    m_group.clear();
    m_groupChunks.clear();
    // The next group starts where the pack ends now.
    m_groupBase = m_top.packSize;
    m_groupRaw = 0;
}

// Streams one file through a sliding buffer, hashing the whole content while it is cut. An empty
// file adds no chunk and gets a record with no groups and the hash of no bytes.
Result StoreBuilder::addFile(const std::string& path) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(platform::openFile(path, "rb"), std::fclose);
    if (!file) return platform::failure("cannot open " + path + ": " + platform::lastSystemError().reason);
    ChunkedFile record;
    record.firstGroup = static_cast<std::uint32_t>(m_top.groups.size());
    RunningHash content;
    // Four times the longest chunk, 512 KiB, so that a refill comes only after several chunks.
    std::vector<unsigned char> buffer(4 * storeChunkLimits.max);
    std::size_t start = 0, filled = 0;
    bool atEnd = false;
    for (;;) {
        // Refills until a longest chunk is available or the file has ended. Under either condition
        // chunkLength returns a length above 0, so the loop moves forward with each chunk.
        if (!atEnd && filled - start < storeChunkLimits.max) {
            std::memmove(buffer.data(), buffer.data() + start, filled - start);
            filled -= start;
            start = 0;
            const std::size_t read = std::fread(buffer.data() + filled, 1, buffer.size() - filled, file.get());
            if (read == 0 && std::ferror(file.get())) return platform::failure("cannot read " + path);
            filled += read;
            // The read asks for at least three longest chunks of space, never for 0 bytes, so a
            // count of 0 without an error means the end of the file.
            atEnd = read == 0;
            continue;
        }
        if (start == filled) break;
        const std::size_t length = chunkLength(buffer.data() + start, filled - start, atEnd);
        content.update(buffer.data() + start, length);
        Result added = addChunk(buffer.data() + start, length);
        if (!added) return added;
        record.size += length;
        start += length;
    }
    closeGroup();  // a group never spans two files
    record.hash = content.finish();
    // Counted after closeGroup, so that the file's last group is included.
    record.groupCount = static_cast<std::uint32_t>(m_top.groups.size()) - record.firstGroup;
    m_top.files.push_back(record);
    return platform::success();
}

// Flushes and closes file, then gives it the name of its content; a store of the same content
// already there is the same file.
Result placeFile(std::FILE* file, const std::string& temporary, const std::string& final) {
    Result flushed = platform::flushFile(file);
    // The file is closed even when the flush failed, and the first error is the one reported.
    if (std::fclose(file) != 0 && flushed) flushed = platform::lastSystemError();
    if (flushed) flushed = platform::replaceFile(temporary, final);
    if (!flushed) (void)platform::removeFile(temporary);
    return flushed;
}

Result writeWhole(const std::string& bytes, const std::string& temporary, const std::string& final) {
    std::FILE* file = platform::createNewFile(temporary);
    if (!file) return platform::lastSystemError();
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        // Taken before the clean-up calls, which could overwrite the system's error code.
        Result failed = platform::lastSystemError();
        std::fclose(file);
        (void)platform::removeFile(temporary);
        return failed;
    }
    return placeFile(file, temporary, final);
}

}  // namespace

Result writeChunkStore(const std::vector<std::string>& files, const std::string& folder, WrittenStore& written) {
    // "out" becomes "out/", while an empty folder stays empty and gives names relative to the
    // current directory.
    const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    const std::string packTemporary = base + ".chunk-store.pack";
    std::FILE* pack = platform::createNewFile(packTemporary);
    if (!pack) return platform::failure("cannot make " + packTemporary + ": " + platform::lastSystemError().reason);
    StoreBuilder builder(pack);
    for (const std::string& path : files) {
        Result added = builder.addFile(path);
        if (!added) {
            std::fclose(pack);
            (void)platform::removeFile(packTemporary);
            return added;
        }
    }
    // A reference into the builder, so the hashes set below complete the same index that addFile
    // filled.
    TopIndex& top = builder.top();
    top.packHash = builder.finishPack();
    top.listsHash = sha256Raw(builder.lists().data(), builder.lists().size());
    top.listsSize = builder.lists().size();
    // placeFile closes the pack whatever happens, so it must not be used or closed after this.
    Result placed = placeFile(pack, packTemporary, base + hexOf(top.packHash) + ".pack");
    if (placed) placed = writeWhole(builder.lists(), base + ".chunk-store.lists", base + hexOf(top.listsHash) + ".lists");
    const std::string topBytes = encodeTopIndex(top);
    // written is filled in even when placing failed; only the returned result tells whether the
    // store is there.
    written.topHash = hexOf(sha256Raw(topBytes.data(), topBytes.size()));
    written.topName = written.topHash + ".top";
    written.topSize = topBytes.size();
    written.top = top;
    // Placed last, and only after the pack and the lists, so that the top index does not appear
    // before the files it names.
    if (placed) placed = writeWhole(topBytes, base + ".chunk-store.top", base + written.topName);
    return placed;
}
