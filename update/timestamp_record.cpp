/*
 * Reads a timestamp record and decides whether it vouches for a release of a given type.
 * judgeTimestamp checks the signatures before it has parseTimestampRecord read the fields, so
 * nothing in an unsigned text influences the result beyond its size. The release line it returns
 * is later matched by isNamedRelease against the bytes of the release record itself.
 */
#include "update/timestamp_record.h"

#include "install/digest.h"

#include <set>

namespace {

const std::string timestampFirstLine = "kelvarin-timestamp 1\n";

// "<type> <serial> <size> <sha256>".
bool readRelease(const std::string& value, TimestampedRelease& release) {
    // A missing space carries npos through to third, so one test covers them all. In "game 12 345
    // <hash>" the spaces are at 4, 7 and 11. A further space would end up in the hash and fail
    // isSha256Hex.
    const std::size_t first = value.find(' ');
    const std::size_t second = first == std::string::npos ? first : value.find(' ', first + 1);
    const std::size_t third = second == std::string::npos ? second : value.find(' ', second + 1);
    if (first == 0 || third == std::string::npos) return false;
    release.type = value.substr(0, first);
    release.sha256 = value.substr(third + 1);
    return readDecimal(value.substr(first + 1, second - first - 1), release.serial) && release.serial > 0 &&
           readDecimal(value.substr(second + 1, third - second - 1), release.size) && isSha256Hex(release.sha256);
}

}  // namespace

std::optional<TimestampRecord> parseTimestampRecord(const std::string& text) {
    if (text.size() > maxTimestampRecordSize) return std::nullopt;
    std::optional<SignedFields> fields = readSignedFields(text, timestampFirstLine);
    if (!fields) return std::nullopt;
    TimestampRecord record;
    std::set<std::string> types;
    int expiresSeen = 0;
    for (const auto& [name, value] : *fields) {
        if (name == "expires") {
            if (++expiresSeen > 1 || !readTimestamp(value, record.expires)) return std::nullopt;
        } else if (name == "release") {
            TimestampedRelease release;
            // A repeated type is refused, so judgeTimestamp can stop at the first match.
            if (!readRelease(value, release) || !types.insert(release.type).second) return std::nullopt;
            record.releases.push_back(release);
        }
    }
    if (expiresSeen != 1) return std::nullopt;
    return record;
}

TimestampJudgement judgeTimestamp(const std::string& text, const KeyRole& role, const std::string& packageType,
                                  std::int64_t now) {
    if (text.size() > maxTimestampRecordSize) return {RecordVerdict::BadRecord, std::nullopt};
    if (!signedByThreshold(splitSignedText(text), role)) return {RecordVerdict::BadSignature, std::nullopt};
    std::optional<TimestampRecord> record = parseTimestampRecord(text);
    if (!record) return {RecordVerdict::BadRecord, std::nullopt};
    // A record is still good in the very second it expires.
    if (record->expires < now) return {RecordVerdict::Expired, std::nullopt};
    for (const TimestampedRelease& release : record->releases) {
        if (release.type == packageType) return {RecordVerdict::Accepted, release};
    }
    // A signed, unexpired record without a line for this type ends here, as does one with no
    // release lines.
    return {RecordVerdict::WrongType, std::nullopt};
}

bool isNamedRelease(const TimestampedRelease& named, const std::string& recordText) {
    // Comparing sizes first avoids hashing a text that cannot match.
    return recordText.size() == named.size && hexDigest(Digest::Kind::Sha256, recordText) == named.sha256;
}
