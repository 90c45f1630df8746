// A file written from its start to its end, piece by piece: bytes handed over, or a range of
// another open file copied by the system (platform::copyFileRange, which clones the blocks where
// the file system can). Its SHA-256 is taken once, of what the file holds: a copied range is
// read back from the file itself, so the hash is of the bytes a reader will find there.
#pragma once

#include "install/digest.h"
#include "platform/result.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class AssembledFile {
public:
    AssembledFile() = default;
    AssembledFile(const AssembledFile&) = delete;
    AssembledFile& operator=(const AssembledFile&) = delete;

    // A new, empty file at path (whatever lay there removed, as platform::createNewFile does).
    platform::Result create(const std::string& path);

    platform::Result append(const char* data, std::size_t size);
    // size bytes of source from offset; a source that ends before them is a failure.
    platform::Result appendCopy(std::FILE* source, std::uint64_t offset, std::uint64_t size);

    std::uint64_t size() const { return m_size; }
    // The SHA-256 of everything appended, lowercase hex. Call once, after the last append.
    std::string finishHex() { return m_digest.finishHex(); }
    // The file open for writing (for its mode and its flush); closed by close.
    std::FILE* file() { return m_file.get(); }
    platform::Result close();

private:
    using File = std::unique_ptr<std::FILE, decltype(&std::fclose)>;
    File m_file{nullptr, std::fclose};
    File m_readBack{nullptr, std::fclose};
    Digest m_digest{Digest::Kind::Sha256};
    std::uint64_t m_size = 0;
    std::vector<char> m_buffer;
};
