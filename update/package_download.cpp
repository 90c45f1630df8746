#include "update/package_download.h"

#include "platform/files.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The package file is written through a buffer of this size: few system calls, bounded memory.
constexpr std::size_t packageWriteBuffer = 1024 * 1024;

struct PackageFile {
    std::FILE* file = nullptr;
    std::vector<char> buffer = std::vector<char>(packageWriteBuffer);  // stdio ignores a size without one
    unsigned long long written = 0;
    bool writeFailed = false;
};

HttpRequest packageRequest(const std::string& filePath) {
    HttpRequest request("/", HttpRequest::Get);
    request.setMethod(HttpRequest::Get);
    request.setUri(filePath);
    request.setHttpVersion(1, 0);
    return request;
}

bool receivedWhole(const HttpResponse& response, const PackageFile& package, long long announced) {
    if (response.getStatus() != HttpResponse::Ok || package.writeFailed) return false;
    if (announced > 0 && package.written != static_cast<unsigned long long>(announced)) return false;
    const std::string& length = response.getField("content-length");
    return length.empty() || std::strtoull(length.c_str(), nullptr, 10) == package.written;
}

}  // namespace

bool downloadPackage(HttpClient& client, const std::string& filePath, const std::string& packagePath,
                     long long announced) {
    const std::string partPath = packagePath + ".part";
    PackageFile package;
    package.file = platform::createNewFile(partPath);
    if (!package.file) return false;
    std::setvbuf(package.file, package.buffer.data(), _IOFBF, package.buffer.size());

    BodySink sink = [&package, announced](const char* data, std::size_t size) {
        // More than was announced cannot be the package: stop at once.
        if (announced > 0 && package.written + size > static_cast<unsigned long long>(announced)) return false;
        package.writeFailed = std::fwrite(data, 1, size, package.file) != size;
        package.written += size;
        return !package.writeFailed;
    };
    std::printf("Download request sent!\n");
    HttpResponse response = client.sendRequest(packageRequest(filePath), sf::Time::Zero, sink);
    package.writeFailed |= std::fclose(package.file) != 0;

    bool saved = receivedWhole(response, package, announced);
    if (saved) {
        platform::Result placed = platform::replaceFile(partPath, packagePath);
        platform::printReason(placed);
        saved = placed.ok;
    }
    if (saved) std::printf("File saved to: %s\n", packagePath.c_str());
    else platform::removeFile(partPath);
    return saved;
}
