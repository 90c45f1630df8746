/*
 * Writes root and timestamp records as lines of text. A draft's body() gives the unsigned text,
 * and signedBy appends the signatures to it.
 */
#include "tests/support/trust_records.h"

#include "install/digest.h"

#include <ctime>

namespace testsupport {

namespace {

// Two root keys with threshold 2 give two "root-key=" lines and then "root-threshold=2". A role
// without keys leaves no trace, not even its threshold.
std::string roleLines(const std::string& role, const Signers& keys, unsigned threshold) {
    if (keys.empty()) return "";
    std::string lines;
    for (const SigningKey* key : keys) lines += role + "-key=" + base64(key->rawPublicKey()) + "\n";
    return lines + role + "-threshold=" + std::to_string(threshold) + "\n";
}

}  // namespace

std::string RootDraft::body() const {
    return "kelvarin-root 1\nversion=" + std::to_string(version) + "\nexpires=" + expires + "\n" +
           roleLines("root", root, rootThreshold) + roleLines("release", release, releaseThreshold) +
           roleLines("timestamp", timestamp, timestampThreshold);
}

std::string TimestampDraft::body() const {
    std::string text = "kelvarin-timestamp 1\nexpires=" + expires + "\n";
    for (const Named& named : releases) {
        // Size and SHA-256 are taken from the record's whole text, so changing it afterwards makes
        // this line stale.
        text += "release=" + named.type + " " + std::to_string(named.serial) + " " +
                std::to_string(named.record.size()) + " " + hexDigest(Digest::Kind::Sha256, named.record) + "\n";
    }
    return text;
}

std::string signedBy(const std::string& body, const Signers& signers) {
    std::string text = body;
    // Each signature covers body alone, not the signature lines before it, so signers don't depend
    // on their order.
    for (const SigningKey* key : signers) text += key->signatureLine(body);
    return text;
}

std::string utcFromNow(long long seconds) {
    const std::time_t when = std::time(nullptr) + static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

}  // namespace testsupport
