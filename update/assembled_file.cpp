#include "update/assembled_file.h"

#include "platform/files.h"

#include <algorithm>

namespace {

// Copied ranges are read back for their hash in pieces of this size: the memory a file of any
// size takes.
constexpr std::size_t readBackPiece = 1 << 20;

}  // namespace

platform::Result AssembledFile::create(const std::string& path) {
    m_file.reset(platform::createNewFile(path));
    if (!m_file) return platform::lastSystemError();
    m_readBack.reset(platform::openFile(path, "rb"));
    if (!m_readBack) return platform::lastSystemError();
    m_digest = Digest(Digest::Kind::Sha256);
    m_size = 0;
    return platform::success();
}

platform::Result AssembledFile::append(const char* data, std::size_t size) {
    platform::Result written = platform::writeFileAt(m_file.get(), m_size, data, size);
    if (!written) return written;
    m_digest.update(data, size);
    m_size += size;
    return platform::success();
}

platform::Result AssembledFile::appendCopy(std::FILE* source, std::uint64_t offset, std::uint64_t size) {
    platform::Result copied = platform::copyFileRange(source, offset, m_file.get(), m_size, size);
    if (!copied) return copied;
    m_buffer.resize(readBackPiece);
    for (std::uint64_t done = 0; done < size;) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, m_buffer.size()));
        if (platform::readFileAt(m_readBack.get(), m_size + done, m_buffer.data(), piece) != piece) {
            return platform::failure("cannot read back what was copied: " + platform::lastSystemError().reason);
        }
        m_digest.update(m_buffer.data(), piece);
        done += piece;
    }
    m_size += size;
    return platform::success();
}

platform::Result AssembledFile::close() {
    m_readBack.reset();
    if (!m_file) return platform::success();
    return std::fclose(m_file.release()) == 0 ? platform::success() : platform::lastSystemError();
}
