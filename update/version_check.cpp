#include "update/version_check.h"

#include "install/data_folder.h"
#include "platform/files.h"
#include "update/update_query.h"

#include <cstdio>
#include <string>

namespace {

// Reads version.md5 byte by byte, logging each read as a signed byte ("-1 " for the end of the
// file); only bytes 1 to 127 belong to the version string. A read error ends the loop too.
std::string readVersionFile(std::FILE* file) {
    std::string version;
    do {
        int read = std::fgetc(file);
        signed char value = static_cast<signed char>(read == EOF ? -1 : read);
        std::printf("%i ", value);
        if (value > 0) version += static_cast<char>(value);
    } while (!std::feof(file) && !std::ferror(file));
    std::printf("\n");
    return version;
}

void reportHttpError(VersionCheckResult& result, int status) {
    std::printf("Error yo\n");
    result.httpErrorText = "HTTP ERROR " + std::to_string(status);
    result.updateAvailable = true;
}

void compareWithServer(VersionCheckResult& result, const std::string& serverVersion) {
    std::printf("MD5 from site: %s\n", serverVersion.c_str());
    std::printf("\tlength: %i\n", static_cast<int>(serverVersion.size()));
    if (result.versionHash != serverVersion) {
        result.updateAvailable = true;
        result.versionHash = serverVersion;
        std::printf("      UPDATE: NO MD5 MATCH\n");
    } else {
        std::printf("DON'T UPDATE: MD5 MATCH\n");
    }
}

}  // namespace

VersionCheckResult checkVersion(const UpdateServer& server) {
    VersionCheckResult result;
    std::printf("retryHttp()\n");

    const std::string path = getDataFolder() + "version.md5";
    if (std::FILE* file = platform::openFile(path, "rb")) {
        result.versionHash = readVersionFile(file);
        std::fclose(file);
    } else {
        result.updateAvailable = true;
        std::printf("      UPDATE: MD5 FILE NONEXISTANT\n");
        // Its answer is not used: query B asks again and decides.
        HttpResponse first = askUpdateServer(server, UpdateAction::Md5);
        if (first.getStatus() != HttpResponse::Ok) reportHttpError(result, first.getStatus());
    }
    std::printf("MD5 from file: %s\n", result.versionHash.c_str());
    std::printf("\tlength: %i\n", static_cast<int>(result.versionHash.size()));

    HttpResponse version = askUpdateServer(server, UpdateAction::Md5);
    if (version.getStatus() == HttpResponse::Ok) compareWithServer(result, version.getBody());
    else reportHttpError(result, version.getStatus());

    // Sent whatever the version query gave; a failed text query keeps the last good text.
    HttpResponse text = askUpdateServer(server, UpdateAction::Text);
    result.textAnswered = text.getStatus() == HttpResponse::Ok;
    if (result.textAnswered) result.updateText = text.getBody();
    return result;
}
