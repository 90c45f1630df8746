#include "update/update_download.h"

#include "install/data_folder.h"
#include "install/extract_package.h"
#include "launcher/launcher_state.h"
#include "platform/platform.h"
#include "update/http_client.h"
#include "update/update_query.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

// The package file is written through a buffer of this size: few system calls, bounded memory.
constexpr std::size_t packageWriteBuffer = 1024 * 1024;

// downloadDone is stored last, with release: a frame that sees it also sees the rest.
void finish(bool failed) {
    LauncherState& state = launcherState();
    state.downloadFailed.store(failed, std::memory_order_relaxed);
    state.downloadDone.store(true, std::memory_order_release);
    std::fflush(stdout);
}

// The size query's body read as atoi reads text (leading white space, a sign, digits; 0 when
// there are none), but without atoi's overflow: packages above 2 GiB have sizes too.
long long announcedSize(const std::string& body) {
    return std::strtoll(body.c_str(), nullptr, 10);
}

// What the screens divide by. A size that does not fit shows as 0 (no percentage).
std::int32_t displayedSize(long long size) {
    bool fits = size >= std::numeric_limits<std::int32_t>::min() && size <= std::numeric_limits<std::int32_t>::max();
    return fits ? static_cast<std::int32_t>(size) : 0;
}

HttpRequest packageRequest(const std::string& filePath) {
    HttpRequest request("/", HttpRequest::Get);
    request.setMethod(HttpRequest::Get);
    request.setUri(filePath);
    request.setHttpVersion(1, 0);
    return request;
}

struct PackageFile {
    std::FILE* file = nullptr;
    unsigned long long written = 0;
    bool writeFailed = false;
};

// Whether the response is the whole package: status 200, and as many body bytes as the size
// query and the response's own content-length (when present) announced.
bool receivedWhole(const HttpResponse& response, const PackageFile& package, long long announced) {
    if (response.getStatus() != HttpResponse::Ok || package.writeFailed) return false;
    if (announced > 0 && package.written != static_cast<unsigned long long>(announced)) return false;
    const std::string& length = response.getField("content-length");
    return length.empty() || std::strtoull(length.c_str(), nullptr, 10) == package.written;
}

// Streams the package body to a file beside packagePath, which it replaces only once the body
// came whole; a failed download leaves an earlier package as it was.
bool downloadPackage(const std::string& filePath, const std::string& packagePath, long long announced) {
    LauncherState& state = launcherState();
    const std::string partPath = packagePath + ".part";
    PackageFile package;
    package.file = std::fopen(partPath.c_str(), "wb");
    if (!package.file) return false;
    std::setvbuf(package.file, nullptr, _IOFBF, packageWriteBuffer);

    BodySink sink = [&package, announced](const char* data, std::size_t size) {
        // More than was announced cannot be the package: stop at once.
        if (announced > 0 && package.written + size > static_cast<unsigned long long>(announced)) return false;
        package.writeFailed = std::fwrite(data, 1, size, package.file) != size;
        package.written += size;
        return !package.writeFailed;
    };
    std::printf("Download request sent!\n");
    HttpResponse response = state.downloadClient.sendRequest(packageRequest(filePath), sf::Time::Zero, sink);
    package.writeFailed |= std::fclose(package.file) != 0;

    bool saved = receivedWhole(response, package, announced) && platform::replaceFile(partPath, packagePath);
    if (!saved) std::remove(partPath.c_str());
    else std::printf("File saved to: %s\n", packagePath.c_str());
    return saved;
}

// A record that cannot be opened is logged and is no failure: the game is installed all the same.
void recordVersion(const std::string& version) {
    const std::string path = getDataFolder() + "version.md5";
    std::printf("Attempting to write MD5 hash: %s to file: %s\n", version.c_str(), path.c_str());
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::printf("\tAttempt failed.\n");
        return;
    }
    std::printf("MD5 hash is: %s\n", version.c_str());
    std::fwrite(version.data(), 1, version.size(), file);
    std::fclose(file);
}

}  // namespace

void runUpdateDownload() {
    LauncherState& state = launcherState();
    HttpResponse fileQuery = askUpdateServer(UpdateAction::File);
    if (fileQuery.getStatus() != HttpResponse::Ok) {
        state.errorText = "URL ERROR";
        finish(true);
        return;
    }
    long long announced = announcedSize(askUpdateServer(UpdateAction::Size).getBody());
    state.packageSize.store(displayedSize(announced));

    // Taken byte for byte: a line end the server sends stays part of the path.
    const std::string filePath = fileQuery.getBody();
    std::printf("Success in obtaining file path: %s\n", filePath.c_str());
    // One trailing "/" is dropped again, so the package comes from the queries' host and port.
    state.downloadClient.setHost(state.updateServerUrl + "/", state.updateServerPort);

    // A failed run records no version, so the next start offers the update again.
    const std::string packagePath = getTempFolder() + "test.zip";
    if (!downloadPackage(filePath, packagePath, announced) || !extractPackage(packagePath, getDataFolder())) {
        finish(true);
        return;
    }
    recordVersion(state.versionHash);
    finish(false);
}
