/*
 * Turns the text of a release record into a VerifiedRelease, or into the reason for refusing it.
 * judgeReleaseRecord checks the signatures over the raw text first, then has parseReleaseRecord
 * read the lines, and last compares type, serial and expiry with the caller's rules.
 * parseReleaseRecord can also be called by itself, and then it checks form only, not signatures.
 * The one shared state is a pair of atomic counters of parses and signature checks.
 */
#include "update/release_record.h"

#include "update/signed_text.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>

namespace {

const std::string releaseFirstLine = "kelvarin-release 1\n";
// What every version of the record begins with.
const std::string recordKind = "kelvarin-release ";
const std::string signatureField = "signature=";
const char* const requiredFields[] = {"type", "version", "serial", "expires", "file", "size", "sha256", "text"};

// Relaxed order is enough for these two, since they are plain tallies and no other data is
// published through them.
std::atomic<std::uint64_t> parseCount{0};
std::atomic<std::uint64_t> signatureCheckCount{0};

// "<sha256> <size> <octal mode> <name>"; the name may hold spaces.
bool readEntry(const std::string& value, PackageEntry& entry) {
    const std::size_t first = value.find(' ');
    // A failed search is passed along as npos. Without that test npos + 1 would wrap to 0 and the
    // search would start again from the beginning of the line.
    const std::size_t second = first == std::string::npos ? first : value.find(' ', first + 1);
    const std::size_t third = second == std::string::npos ? second : value.find(' ', second + 1);
    if (third == std::string::npos || third + 1 == value.size()) return false;
    entry.sha256 = value.substr(0, first);
    const std::string mode = value.substr(second + 1, third - second - 1);
    // After a 64-digit digest, "120 644 my file.txt" has its separating spaces at 64, 68 and 72,
    // so the size is 120 and the name starts at 73 with its own space kept.
    if (!isSha256Hex(entry.sha256) || !readDecimal(value.substr(first + 1, second - first - 1), entry.size)) return false;
    if (mode.empty() || mode.size() > 6 || mode.find_first_not_of("01234567") != std::string::npos) return false;
    // Six octal digits at most cannot overflow strtoul. The mask keeps the permission bits and
    // drops file type bits: 100644 becomes 0644.
    entry.mode = static_cast<unsigned>(std::strtoul(mode.c_str(), nullptr, 8)) & 07777;
    entry.name = value.substr(third + 1);
    return true;
}

// "<sha256 hex> <size> <path>"; nothing when it does not read.
std::optional<ChunkStoreRef> readChunkStore(const std::string& value) {
    const std::size_t first = value.find(' ');
    const std::size_t second = first == std::string::npos ? first : value.find(' ', first + 1);
    if (second == std::string::npos || second + 1 == value.size()) return std::nullopt;
    ChunkStoreRef store;
    store.sha256 = value.substr(0, first);
    store.path = value.substr(second + 1);
    if (!isSha256Hex(store.sha256) || !readDecimal(value.substr(first + 1, second - first - 1), store.size)) {
        return std::nullopt;
    }
    return store;
}

// False makes the parser refuse the whole record. An unknown name is kept in otherFields instead,
// and a chunks value that does not read just leaves record.chunks empty.
bool storeField(ReleaseRecord& record, const std::string& name, const std::string& value) {
    if (name == "type") record.type = value;
    else if (name == "version") record.version = value;
    else if (name == "serial") return readDecimal(value, record.serial) && record.serial > 0;
    else if (name == "expires") {
        // The field must be present even for a record without an end date; "never" leaves expires
        // unset, which judgeReleaseRecord takes as no limit.
        if (value == "never") return true;
        std::int64_t seconds = 0;
        if (!readTimestamp(value, seconds)) return false;
        record.expires = seconds;
    } else if (name == "file") record.file = value;
    else if (name == "size") return readDecimal(value, record.size);
    else if (name == "sha256") return isSha256Hex(value) && (record.sha256 = value, true);
    else if (name == "text") record.text = value;
    else if (name == "app_version") return !value.empty() && (record.appVersion = value, true);
    else if (name == "chunks") record.chunks = readChunkStore(value);
    else record.otherFields[name] = value;
    return true;
}

}  // namespace

std::optional<ReleaseRecord> parseReleaseRecord(const std::string& text) {
    parseCount.fetch_add(1, std::memory_order_relaxed);
    // Empty text fails the comparison, so back() is not reached on it. The final newline
    // guarantees that each find in the loop below has a line end to return.
    if (text.compare(0, releaseFirstLine.size(), releaseFirstLine) != 0 || text.back() != '\n') return std::nullopt;
    ReleaseRecord record;
    std::map<std::string, int> seen;
    for (std::size_t begin = releaseFirstLine.size(); begin < text.size();) {
        const std::size_t end = text.find('\n', begin);
        const std::string line = text.substr(begin, end - begin);
        if (line.compare(0, signatureField.size(), signatureField) == 0) {
            // The signed part is everything before the first signature line, including the newline
            // that ends the last field. Later signature lines leave it unchanged.
            if (record.signedPart.empty()) record.signedPart = text.substr(0, begin);
            record.signatures.push_back(line.substr(signatureField.size()));
        } else {
            const std::size_t equals = line.find('=');
            // Once a signature has been read only further signatures may follow, so no field can
            // sit outside the signed part.
            if (!record.signatures.empty() || equals == std::string::npos) return std::nullopt;
            const std::string name = line.substr(0, equals), value = line.substr(equals + 1);
            if (name == "entry") {
                PackageEntry entry;
                if (!readEntry(value, entry)) return std::nullopt;
                record.entries.push_back(entry);
            } else if (name == "mirror") {
                record.mirrors.push_back(value);
            } else if (++seen[name] > 1 || !storeField(record, name, value)) {
                // Entry and mirror lines may repeat. Any other name, known or not, may appear
                // once, so a second value cannot silently replace the first.
                return std::nullopt;
            }
        }
        begin = end + 1;
    }
    for (const char* field : requiredFields) {
        // Repeats were refused above, so this catches missing fields: looking one up in the map
        // gives a count of 0.
        if (seen[field] != 1) return std::nullopt;
    }
    if (record.signatures.empty()) return std::nullopt;
    return record;
}

std::string refusalMessage(RecordVerdict verdict) {
    switch (verdict) {
    case RecordVerdict::Accepted: return "";
    case RecordVerdict::BadSignature: return "BAD SIGNATURE";
    case RecordVerdict::BadRecord: return "BAD RELEASE";
    case RecordVerdict::WrongType: return "WRONG RELEASE TYPE";
    case RecordVerdict::OldRelease: return "OLD RELEASE";
    case RecordVerdict::Expired: return "EXPIRED RELEASE";
    case RecordVerdict::NotARelease: return "NOT A RELEASE";
    }
    return "BAD RELEASE";
}

RecordJudgement judgeReleaseRecord(const std::string& text, const RecordRules& rules) {
    // Only the signature is read before it is checked: nothing unsigned decides anything but
    // which refusal a text that does not even begin as a record gets.
    if (text.compare(0, recordKind.size(), recordKind) != 0) return {RecordVerdict::NotARelease, std::nullopt};
    // The leading newline makes the match start a line, so "signature=" inside a field's value
    // does not count.
    const std::size_t signature = text.find("\n" + signatureField);
    if (signature == std::string::npos) return {RecordVerdict::BadSignature, std::nullopt};
    // A threshold of distinct keys of the release role, each counted once.
    signatureCheckCount.fetch_add(1, std::memory_order_relaxed);
    if (!signedByThreshold(splitSignedText(text), KeyRole{rules.publicKeys, rules.threshold})) {
        return {RecordVerdict::BadSignature, std::nullopt};
    }

    // A signed text with the right opening words but another format number gets this far and is
    // refused here as BadRecord, not as NotARelease.
    std::optional<ReleaseRecord> parsed = parseReleaseRecord(text);
    if (!parsed) return {RecordVerdict::BadRecord, std::nullopt};
    if (parsed->type != rules.packageType) return {RecordVerdict::WrongType, std::nullopt};
    // An equal serial passes, so the installed release's own record is still accepted. Likewise a
    // record whose expiry equals now has not yet expired.
    if (parsed->serial < rules.installedSerial) return {RecordVerdict::OldRelease, std::nullopt};
    if (parsed->expires && *parsed->expires < rules.now) return {RecordVerdict::Expired, std::nullopt};
    return {RecordVerdict::Accepted, VerifiedRelease(std::move(*parsed), text)};
}

std::optional<VerifiedRelease> signedRecordOfType(const std::string& text, const std::vector<std::string>& publicKeys,
                                                  const std::string& packageType) {
    // Serial 0 takes any serial, and a clock at 0 finds no record expired.
    const RecordRules rules{publicKeys, packageType, 0, 0};
    if (publicKeys.empty()) return std::nullopt;
    return judgeReleaseRecord(text, rules).release;
}

RecordReadCounts recordReadCounts() {
    // The two loads are separate, so while other threads are reading records the pair may not
    // belong to one moment.
    return {parseCount.load(std::memory_order_relaxed), signatureCheckCount.load(std::memory_order_relaxed)};
}

bool readRecordTimestamp(const std::string& text, std::int64_t& seconds) {
    return readTimestamp(text, seconds);
}

std::vector<std::string> decodePublicKeys(const std::string& setting) {
    std::vector<std::string> keys;
    std::size_t begin = 0;
    // With <=, the text after a trailing comma is still visited as an empty item. For "A,B" begin
    // goes 0, 2, 4, and 4 is past the size of 3, which ends the loop.
    while (begin <= setting.size()) {
        std::size_t end = setting.find(',', begin);
        if (end == std::string::npos) end = setting.size();
        std::string item = setting.substr(begin, end - begin);
        const std::size_t first = item.find_first_not_of(' '), last = item.find_last_not_of(' ');
        item = first == std::string::npos ? "" : item.substr(first, last - first + 1);
        std::optional<std::string> key = decodeBase64(item);
        // An item that is not base64 of exactly 32 bytes is skipped and the others are kept. If
        // none fits, the list is empty, and signedRecordOfType then returns nothing.
        if (key && key->size() == 32) keys.push_back(*key);
        begin = end + 1;
    }
    return keys;
}
