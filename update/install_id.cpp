/*
 * Reads the kept id and, when the text does not pass isInstallId, draws a new one and stores it.
 * The file holds the bare digits without a line end, because the check on reading accepts exactly
 * 32 characters.
 */
#include "update/install_id.h"

#include "install/install_journal.h"
#include "platform/files.h"

#include <openssl/rand.h>

#include <cstdio>

namespace {

// 16 bytes from OpenSSL's generator, which draws its seed from the system's random source
// (getrandom, BCryptGenRandom) and fails rather than give predictable bytes.
std::string newInstallId() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return "";
    static const char digits[] = "0123456789abcdef";
    std::string id;
    for (unsigned char byte : bytes) {
        // The high half goes first and small bytes keep their zero, so 0x0a adds "0a" and 16 bytes
        // come to 32 digits.
        id += digits[byte >> 4];
        id += digits[byte & 15];
    }
    return id;
}

}  // namespace

bool isInstallId(const std::string& text) {
    // The length test is needed too: an empty text has no wrong character either.
    return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string installIdOf(const std::string& dataFolder) {
    const std::string kept = platform::readWholeFile(dataFolder + installIdName);
    if (isInstallId(kept)) return kept;
    const std::string id = newInstallId();
    if (id.empty()) {
        std::printf("Install id not made: the random source failed\n");
        return id;
    }
    const std::string path = dataFolder + installIdName;
    platform::Result stored = writeDurably(path, path + ".part", dataFolder, id);
    if (!stored) std::printf("Install id not kept: %s\n", stored.reason.c_str());
    return id;
}
