#include "update/package_download.h"

#include "build_settings.h"
#include "platform/files.h"
#include "update/resume_record.h"
#include "update/stream_digests.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace {

// A failure logged where it is found.
platform::Result failed(const std::string& reason, platform::Failure kind = platform::Failure::Failed) {
    platform::Result failure = platform::failure(reason, kind);
    platform::printReason(failure);
    return failure;
}

// The package file is written through a buffer of this size: the size of one receive, so each
// write stays in the processor's cache between the socket and the page cache; a 1 MiB buffer
// measured markedly slower with the digests running beside it.
constexpr std::size_t packageWriteBuffer = 64 * 1024;

// The digests expected, in the order checkDigests reads them: each costs time per byte.
std::vector<Digest::Kind> expectedDigests(const PackageExpectation& expected) {
    std::vector<Digest::Kind> kinds;
    if (!expected.md5.empty()) kinds.push_back(Digest::Kind::Md5);
    if (!expected.sha256.empty()) kinds.push_back(Digest::Kind::Sha256);
    return kinds;
}

std::string folderOf(const std::string& path) {
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? "." : path.substr(0, separator + 1);
}

// One download: the part file, the record that makes it resumable, and the responses that fill it.
class PackageTransfer {
public:
    PackageTransfer(HttpClient& client, const std::string& packagePath, const PackageExpectation& expected,
                    std::atomic<std::uint64_t>& held)
        : m_client(client), m_packagePath(packagePath), m_partPath(packagePath + ".part"),
          m_recordPath(packagePath + ".resume"), m_expected(expected), m_held(held) {}
    ~PackageTransfer() { closeResumablePart(); }
    PackageTransfer(const PackageTransfer&) = delete;
    PackageTransfer& operator=(const PackageTransfer&) = delete;

    platform::Result run(const std::string& filePath);
    bool connectionLost() const { return m_connectionLost; }

private:
    void findResumablePart();
    void closeResumablePart();
    std::optional<platform::Result> checkRoom();
    HttpResponse fetch(const std::string& filePath);
    bool takeHead(const HttpResponse& head);
    bool continuePart(const HttpResponse& head);
    bool startPart(const HttpResponse& head);
    bool take(const char* data, std::size_t size);
    bool closePart();
    platform::Result finish(const HttpResponse& response);
    platform::Result checkWhole(const HttpResponse& response);
    platform::Result checkDigests();
    platform::Result keepOrDrop(platform::Result outcome, bool canBecomeWhole);
    void dropPart();

    std::uint64_t announced() const { return m_expected.announced > 0 ? m_expected.announced : 0; }

    HttpClient& m_client;
    const std::string m_packagePath;
    const std::string m_partPath;
    const std::string m_recordPath;
    const PackageExpectation& m_expected;
    std::atomic<std::uint64_t>& m_held;

    std::optional<ResumeRecord> m_record;  // the record of the part on disk, when it has one
    std::FILE* m_part = nullptr;           // the part to continue, open since before the request
    std::uint64_t m_resumeFrom = 0;        // bytes of the part asked to be continued; 0: none
    bool m_startOver = false;              // the server's 206 did not continue the part
    long long m_room = -1;                 // the download folder's free space before the request

    std::FILE* m_file = nullptr;
    std::vector<char> m_buffer = std::vector<char>(packageWriteBuffer);  // stdio ignores a size without one
    std::unique_ptr<StreamDigests> m_digests;
    std::uint64_t m_written = 0;        // bytes of the package in the part file
    std::uint64_t m_thisResponse = 0;   // body bytes of the current response
    std::uint64_t m_limit = 0;
    bool m_limitIsRoom = false;
    bool m_overLimit = false;
    bool m_writeFailed = false;
    bool m_diskFull = false;
    bool m_partReplaced = false;  // something else was put at the part's name while it was written
    bool m_connectionLost = false;  // the response that failed ended with its connection
    bool m_headRefused = false;     // the last response's status was not one to take
};

platform::Result PackageTransfer::run(const std::string& filePath) {
    findResumablePart();
    // What the screen shows starts at the part kept, not at 0: progress does not step back.
    m_held.store(m_resumeFrom, std::memory_order_relaxed);
    if (std::optional<platform::Result> full = checkRoom()) return *full;
    std::printf("Download request sent!\n");
    HttpResponse response = fetch(filePath);
    if (m_startOver && !m_client.wasStopped()) {
        m_resumeFrom = 0;
        response = fetch(filePath);
    }
    return finish(response);
}

// A part is taken up only for the same version and size, from the place it came from, with a
// validator to ask with; any other one left over is of no use and gives its disk space back. The
// part is opened once, here, never through a link, and kept open: the bytes read back for the
// digests and those appended are of that one file, whatever is put at its name while the server
// is asked.
void PackageTransfer::findResumablePart() {
    m_part = platform::openRegularFileForUpdate(m_partPath);
    const long long partSize = m_part ? platform::openFileSize(m_part) : -1;
    std::optional<ResumeRecord> record = readResumeRecord(m_recordPath);
    const bool usable = record && partSize > 0 && announced() > 0 && record->version == m_expected.version &&
                        record->size == announced() && static_cast<std::uint64_t>(partSize) < announced() &&
                        record->origin == m_expected.origin && !record->validator().empty() &&
                        m_expected.continuePart;
    if (!usable) {
        closeResumablePart();
        if (partSize >= 0 || record) dropPart();
        return;
    }
    m_record = record;
    m_resumeFrom = static_cast<std::uint64_t>(partSize);
    // Before the stream's first read or write, as stdio requires.
    std::setvbuf(m_part, m_buffer.data(), _IOFBF, m_buffer.size());
}

void PackageTransfer::closeResumablePart() {
    if (m_part) std::fclose(m_part);
    m_part = nullptr;
}

// Both disks are judged before a byte is written: the download folder's must take what is
// still to come, the data folder's that and the unpacked files too (they may be one disk).
std::optional<platform::Result> PackageTransfer::checkRoom() {
    m_room = platform::availableSpace(folderOf(m_packagePath));
    if (announced() == 0) return std::nullopt;
    const std::uint64_t toFetch = announced() - m_resumeFrom;
    if (m_room >= 0 && toFetch > static_cast<std::uint64_t>(m_room)) {
        return failed("the package needs " + std::to_string(toFetch) + " more bytes; its folder's disk has room for " +
                          std::to_string(m_room),
                      platform::Failure::DiskFull);
    }
    if (m_expected.unpackFolder.empty()) return std::nullopt;
    const std::uint64_t unpacked =
        m_expected.unpackedSize >= 0 ? static_cast<std::uint64_t>(m_expected.unpackedSize) : 2 * announced();
    const long long dataRoom = platform::availableSpace(m_expected.unpackFolder);
    if (dataRoom >= 0 && toFetch + unpacked > static_cast<std::uint64_t>(dataRoom)) {
        return failed("the update needs " + std::to_string(toFetch) + " bytes to fetch and " +
                          std::to_string(unpacked) + " to unpack; the data folder's disk has room for " +
                          std::to_string(dataRoom),
                      platform::Failure::DiskFull);
    }
    return std::nullopt;
}

HttpResponse PackageTransfer::fetch(const std::string& filePath) {
    HttpRequest request("/", HttpRequest::Get);
    request.setUri(filePath);
    request.setHttpVersion(1, 0);
    if (m_resumeFrom > 0) {
        // A server may answer a range to HTTP/1.1 only, and send the whole file to 1.0.
        request.setHttpVersion(1, 1);
        request.setField("Range", "bytes=" + std::to_string(m_resumeFrom) + "-");
        request.setField("If-Range", m_record->validator());
    }
    m_startOver = false;
    m_headRefused = false;
    m_thisResponse = 0;
    HttpResponse response = m_client.sendRequest(
        request, sf::Time::Zero, [this](const char* data, std::size_t size) { return take(data, size); },
        [this](const HttpResponse& head) { return takeHead(head); });
    m_writeFailed |= !closePart();
    return response;
}

bool PackageTransfer::takeHead(const HttpResponse& head) {
    if (m_resumeFrom > 0 && head.getStatus() == 206) return continuePart(head);
    closeResumablePart();
    if (head.getStatus() != HttpResponse::Ok) {
        m_headRefused = true;
        return false;  // the part on disk stays as it was
    }
    if (m_resumeFrom > 0) {
        platform::printReason(platform::failure("the server sent the whole package: starting again from byte 0"));
    }
    return startPart(head);
}

// The 206 continues the part only with the validator the part began under and the range from
// its end to the package's end; otherwise the next request asks for the whole package.
bool PackageTransfer::continuePart(const HttpResponse& head) {
    const bool sameFile = m_record->validator() == m_record->etag ? head.getField("etag") == m_record->etag
                                                                   : head.getField("last-modified") == m_record->lastModified;
    const bool continues = rangeRunsToTheEnd(head.getField("content-range"), m_resumeFrom, announced());
    if (!sameFile || !continues) {
        closeResumablePart();
        platform::printReason(platform::failure("the server's partial answer does not continue the part (" +
                                                head.getField("content-range") + "): starting again from byte 0"));
        m_startOver = true;
        return false;
    }
    // The digests are of the whole package: the part's bytes go in first.
    m_digests = std::make_unique<StreamDigests>(expectedDigests(m_expected));
    std::vector<char> piece(packageWriteBuffer);  // m_buffer is the stream's own buffer
    std::uint64_t read = 0;
    for (std::size_t count = 0; read < m_resumeFrom; read += count) {
        count = std::fread(piece.data(), 1, std::min<std::uint64_t>(piece.size(), m_resumeFrom - read), m_part);
        if (count == 0) break;
        m_digests->add(piece.data(), count);
    }
    // The same handle writes on from where the reading ended; a seek must come between the two.
    if (read != m_resumeFrom || std::fseek(m_part, 0, SEEK_CUR) != 0) {
        closeResumablePart();
        platform::printReason(platform::failure("the part file cannot be read back: starting again from byte 0"));
        m_startOver = true;
        return false;
    }
    m_file = m_part;
    m_part = nullptr;
    m_written = m_resumeFrom;
    m_limit = announced();
    m_held.store(m_written, std::memory_order_relaxed);
    std::printf("Resuming the download at byte %llu of %llu\n", static_cast<unsigned long long>(m_resumeFrom),
                static_cast<unsigned long long>(announced()));
    return true;
}

// A 200 is the package from byte 0: a new part, and a new record when the part can be resumed.
bool PackageTransfer::startPart(const HttpResponse& head) {
    m_record.reset();
    (void)platform::removeFile(m_recordPath);  // a stale record must not outlive its part
    ResumeRecord record{m_expected.version, announced(), head.getField("etag"), head.getField("last-modified"),
                        m_expected.origin};
    if (announced() > 0 && !record.validator().empty()) {
        platform::Result kept = writeResumeRecord(m_recordPath, record);
        platform::printReason(kept);
        if (kept) m_record = record;
    }
    m_file = platform::createNewFile(m_partPath);
    if (!m_file) {
        m_diskFull = platform::lastSystemError().kind == platform::Failure::DiskFull;
        m_writeFailed = true;
        return false;
    }
    std::setvbuf(m_file, m_buffer.data(), _IOFBF, m_buffer.size());
    m_digests = std::make_unique<StreamDigests>(expectedDigests(m_expected));
    m_written = 0;
    m_limit = announced() > 0 ? announced() : m_expected.unsizedLimit;
    m_limitIsRoom = m_room >= 0 && static_cast<std::uint64_t>(m_room) < m_limit;
    if (m_limitIsRoom) m_limit = static_cast<std::uint64_t>(m_room);
    m_held.store(0, std::memory_order_relaxed);
    return true;
}

bool PackageTransfer::take(const char* data, std::size_t size) {
    // More than may come cannot be the package: stop at once.
    m_overLimit = m_written + size > m_limit;
    if (m_overLimit) return false;
    if (std::fwrite(data, 1, size, m_file) != size) {
        m_diskFull = platform::lastSystemError().kind == platform::Failure::DiskFull;
        m_writeFailed = true;
        return false;
    }
    m_written += size;
    m_thisResponse += size;
    m_digests->add(data, size);
    m_held.store(m_written, std::memory_order_relaxed);
    return true;
}

// The bytes may reach the disk only at the close: a full disk shows there. What stands at the
// part's name is looked at before: only the file written may become the package.
bool PackageTransfer::closePart() {
    if (!m_file) return true;
    m_partReplaced = !platform::pathNamesOpenFile(m_partPath, m_file);
    const bool closed = std::fclose(m_file) == 0;
    if (!closed) m_diskFull |= platform::lastSystemError().kind == platform::Failure::DiskFull;
    m_file = nullptr;
    return closed;
}

platform::Result PackageTransfer::checkDigests() {
    std::vector<std::string> found = m_digests->finish();
    std::size_t next = 0;
    if (!m_expected.md5.empty()) {
        const std::string& md5 = found[next++];
        if (md5 != toLower(m_expected.md5)) {
            return platform::failure("the package's MD5 is " + md5 + ", not the version " + m_expected.md5);
        }
    }
    if (!m_expected.sha256.empty() && found[next] != m_expected.sha256) {
        return platform::failure("the package's SHA-256 is " + found[next] + ", not the signed " + m_expected.sha256);
    }
    return platform::success();
}

// Whether the transfer brought every byte; the digests are judged only then.
platform::Result PackageTransfer::checkWhole(const HttpResponse& response) {
    const int status = response.getStatus();
    if (!m_digests) return platform::failure("");  // no response was taken as the package
    if ((status != HttpResponse::Ok && status != 206) || m_writeFailed) return platform::failure("");
    if (announced() > 0 && m_written != announced()) return platform::failure("");
    const std::string& length = response.getField("content-length");
    if (!length.empty() && std::strtoull(length.c_str(), nullptr, 10) != m_thisResponse) return platform::failure("");
    return platform::success();
}

platform::Result PackageTransfer::finish(const HttpResponse& response) {
    if (m_partReplaced) {
        return keepOrDrop(failed("something else was put in the place of " + m_partPath + " while it was written",
                                 platform::Failure::Failed),
                          false);
    }
    if (m_client.wasStopped()) {
        return keepOrDrop(failed("stopped with " + std::to_string(m_written) + " bytes of the package",
                                 platform::Failure::Stopped),
                          true);
    }
    if (m_overLimit) {
        platform::Result longer = failed(
            "the package is longer than " + std::to_string(m_limit) +
                " bytes: more than was announced, than the disk can take or than a package may be",
            m_limitIsRoom ? platform::Failure::DiskFull : platform::Failure::Failed);
        return keepOrDrop(longer, m_limitIsRoom);
    }
    if (m_diskFull) return keepOrDrop(failed("the download folder's disk is full", platform::Failure::DiskFull), true);
    platform::Result whole = checkWhole(response);
    if (!whole) {
        const int status = response.getStatus();
        m_connectionLost = (status == HttpResponse::InvalidResponse || status == HttpResponse::ConnectionFailed) &&
                           !m_headRefused && !m_writeFailed;
        return keepOrDrop(whole, true);
    }
    platform::Result digests = checkDigests();
    platform::printReason(digests);
    if (!digests) return keepOrDrop(digests, false);
    platform::Result placed = platform::replaceFile(m_partPath, m_packagePath);
    platform::printReason(placed);
    if (!placed) return keepOrDrop(placed, false);
    (void)platform::removeFile(m_recordPath);
    std::printf("File saved to: %s\n", m_packagePath.c_str());
    return platform::success();
}

// A part is kept for the next run only when it can still become the package and its record
// says what it belongs to.
platform::Result PackageTransfer::keepOrDrop(platform::Result outcome, bool canBecomeWhole) {
    if (!canBecomeWhole || !m_record) dropPart();
    return outcome;
}

// Best effort: a part left behind is dropped again by the next run, having no record.
void PackageTransfer::dropPart() {
    (void)platform::removeFile(m_partPath);
    (void)platform::removeFile(m_recordPath);
    m_record.reset();
}

}  // namespace

std::uint64_t defaultUnsizedPackageLimit() {
    return std::uint64_t(KELVARIN_UNSIZED_PACKAGE_LIMIT_MIB) * 1024 * 1024;
}

platform::Result downloadPackage(HttpClient& client, const std::string& filePath, const std::string& packagePath,
                               const PackageExpectation& expected, std::atomic<std::uint64_t>& bodyReceived,
                               const std::atomic<bool>* stop, bool* connectionLost) {
    client.setStopFlag(stop);
    PackageTransfer transfer(client, packagePath, expected, bodyReceived);
    platform::Result outcome = transfer.run(filePath);
    if (connectionLost) *connectionLost = transfer.connectionLost();
    client.setStopFlag(nullptr);
    return outcome;
}
