#include "update/package_download.h"

#include "build_settings.h"
#include "platform/files.h"
#include "update/stream_digests.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

namespace {

// The package file is written through a buffer of this size: few system calls, bounded memory.
constexpr std::size_t packageWriteBuffer = 1024 * 1024;

struct PackageFile {
    std::FILE* file = nullptr;
    std::vector<char> buffer = std::vector<char>(packageWriteBuffer);  // stdio ignores a size without one
    unsigned long long written = 0;
    bool writeFailed = false;
    unsigned long long limit = 0;
    bool overLimit = false;
    std::unique_ptr<StreamDigests> digests;  // MD5 then SHA-256, those expected
};

// The digests expected, in the order checkDigests reads them: each costs time per byte.
std::vector<Digest::Kind> expectedDigests(const PackageExpectation& expected) {
    std::vector<Digest::Kind> kinds;
    if (!expected.md5.empty()) kinds.push_back(Digest::Kind::Md5);
    if (!expected.sha256.empty()) kinds.push_back(Digest::Kind::Sha256);
    return kinds;
}

platform::Result checkDigests(PackageFile& package, const PackageExpectation& expected) {
    std::vector<std::string> found = package.digests->finish();
    std::size_t next = 0;
    if (!expected.md5.empty()) {
        const std::string& md5 = found[next++];
        if (md5 != toLower(expected.md5)) {
            return platform::failure("the package's MD5 is " + md5 + ", not the version " + expected.md5);
        }
    }
    if (!expected.sha256.empty() && found[next] != expected.sha256) {
        return platform::failure("the package's SHA-256 is " + found[next] + ", not the signed " + expected.sha256);
    }
    return platform::success();
}

HttpRequest packageRequest(const std::string& filePath) {
    HttpRequest request("/", HttpRequest::Get);
    request.setMethod(HttpRequest::Get);
    request.setUri(filePath);
    request.setHttpVersion(1, 0);
    return request;
}

std::string folderOf(const std::string& path) {
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? "." : path.substr(0, separator + 1);
}

// Most body bytes the package may have: the announced size, else the unsized limit; never more
// than the disk holding the package can take (room, when the system tells it).
unsigned long long packageLimit(const PackageExpectation& expected, long long room) {
    unsigned long long limit = expected.announced > 0 ? static_cast<unsigned long long>(expected.announced)
                                                      : expected.unsizedLimit;
    if (room >= 0) limit = std::min(limit, static_cast<unsigned long long>(room));
    return limit;
}

platform::Result checkWhole(const HttpResponse& response, PackageFile& package, const PackageExpectation& expected) {
    if (package.overLimit) {
        return platform::failure("the package is longer than " + std::to_string(package.limit) +
                                 " bytes: more than was announced, than the disk can take or than a package may be");
    }
    if (response.getStatus() != HttpResponse::Ok || package.writeFailed) return platform::failure("");
    if (expected.announced > 0 && package.written != static_cast<unsigned long long>(expected.announced)) {
        return platform::failure("");
    }
    const std::string& length = response.getField("content-length");
    if (!length.empty() && std::strtoull(length.c_str(), nullptr, 10) != package.written) return platform::failure("");
    return checkDigests(package, expected);
}

}  // namespace

std::uint64_t defaultUnsizedPackageLimit() {
    return std::uint64_t(KELVARIN_UNSIZED_PACKAGE_LIMIT_MIB) * 1024 * 1024;
}

bool downloadPackage(HttpClient& client, const std::string& filePath, const std::string& packagePath,
                     const PackageExpectation& expected, std::atomic<std::uint64_t>& bodyReceived) {
    bodyReceived.store(0, std::memory_order_relaxed);
    const long long room = platform::availableSpace(folderOf(packagePath));
    if (room >= 0 && expected.announced > room) {
        platform::printReason(platform::failure("the package needs " + std::to_string(expected.announced) +
                                                " bytes; its folder's disk has room for " + std::to_string(room)));
        return false;
    }
    const std::string partPath = packagePath + ".part";
    PackageFile package;
    package.file = platform::createNewFile(partPath);
    if (!package.file) return false;
    std::setvbuf(package.file, package.buffer.data(), _IOFBF, package.buffer.size());

    package.limit = packageLimit(expected, room);
    package.digests = std::make_unique<StreamDigests>(expectedDigests(expected));
    BodySink sink = [&package, &bodyReceived](const char* data, std::size_t size) {
        // More than may come cannot be the package: stop at once.
        package.overLimit = package.written + size > package.limit;
        if (package.overLimit) return false;
        package.writeFailed = std::fwrite(data, 1, size, package.file) != size;
        package.written += size;
        package.digests->add(data, size);
        bodyReceived.store(package.written, std::memory_order_relaxed);
        return !package.writeFailed;
    };
    std::printf("Download request sent!\n");
    HttpResponse response = client.sendRequest(packageRequest(filePath), sf::Time::Zero, sink);
    package.writeFailed |= std::fclose(package.file) != 0;

    platform::Result whole = checkWhole(response, package, expected);
    if (!whole.reason.empty()) platform::printReason(whole);
    bool saved = whole.ok;
    if (saved) {
        platform::Result placed = platform::replaceFile(partPath, packagePath);
        platform::printReason(placed);
        saved = placed.ok;
    }
    if (saved) std::printf("File saved to: %s\n", packagePath.c_str());
    else platform::removeFile(partPath);
    return saved;
}
