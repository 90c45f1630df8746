// The publisher's signed release record: which version of which package to install, the
// package's size and SHA-256, and the hash, size and mode of every file in it. UTF-8 text,
// every line ending in "\n":
//
//   kelvarin-release 1
//   type=<package type>            version=<version string>    serial=<decimal, from 1>
//   expires=<YYYY-MM-DDTHH:MM:SSZ or "never">
//   file=<package path>            size=<bytes>                sha256=<lowercase hex>
//   text=<update text>
//   app_version=<X.Y.Z>            the launcher's own releases only: the launcher version they hold
//   chunks=<sha256 hex> <size> <path>   optional: the chunk store's top index (chunks/chunk_index.h)
//   entry=<sha256 hex> <size> <octal mode> <name>     one per file entry, sorted by name
//   mirror=<base URL>              any number, in the order they are tried; the package is
//                                  also at <base URL>/<package path>
//   signature=<base64 of a 64-byte Ed25519 signature> one or more, always last
//
// (one field per line). Every signature covers the bytes of all lines before the first
// signature line. Lines with other names are signed like the rest and passed over, so a later
// publisher can add fields that this launcher does not need.
#pragma once

#include "install/package_check.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Where a release's chunk store begins: its top index, held to its SHA-256 and size.
struct ChunkStoreRef {
    std::string sha256;  // lowercase hex
    std::uint64_t size = 0;
    std::string path;    // on the server, as file= is
};

struct ReleaseRecord {
    std::string type;
    std::string version;
    std::uint64_t serial = 0;
    std::optional<std::int64_t> expires;  // seconds since 1970-01-01 UTC; none for "never"
    std::string file;
    std::uint64_t size = 0;
    std::string sha256;
    std::string text;
    std::string appVersion;               // empty when the record has no app_version field
    std::vector<PackageEntry> entries;
    std::vector<std::string> mirrors;     // as written, in order
    // The signed lines of other names, each at most once, by name: read by the parts that
    // know them (the release policy), passed over by the rest.
    std::map<std::string, std::string> otherFields;
    // None when the record names no chunk store, or names it in a line that does not read: the
    // package serves alone then, as it does for launchers that know no chunks.
    std::optional<ChunkStoreRef> chunks;
    std::string signedPart;               // the bytes the signatures cover
    std::vector<std::string> signatures;  // as written, base64
};

// Reads the fields of a record; nothing when it is not a record (first line, a missing or
// repeated field, a number or hash that does not read, a line after the signatures).
// Checks no signature.
std::optional<ReleaseRecord> parseReleaseRecord(const std::string& text);

// NotARelease: the answer is no release record at all (a cached answer of another query, a
// page of the host's), told apart from a record whose signature fails.
enum class RecordVerdict { Accepted, BadSignature, BadRecord, WrongType, OldRelease, Expired, NotARelease };

// What a refused record shows on the HTTP ERROR screen: at most 18 characters.
std::string refusalMessage(RecordVerdict verdict);

// What a record must meet to be installed.
struct RecordRules {
    std::vector<std::string> publicKeys;  // raw 32-byte Ed25519 keys of the release role
    std::string packageType;
    std::uint64_t installedSerial = 0;    // 0 when no signed release is installed
    std::int64_t now = 0;                 // seconds since 1970-01-01 UTC
    unsigned threshold = 1;               // distinct keys of publicKeys whose signature is needed
};

struct RecordJudgement;

// A release record that a judgement accepted: its fields, read once, and its text as it was
// signed (what release.txt keeps). Only judgeReleaseRecord makes one, so whoever holds one
// holds a record whose signature was checked; nothing after the judgement reads the text again.
class VerifiedRelease {
public:
    const ReleaseRecord& record() const { return m_record; }
    const std::string& text() const { return m_text; }

private:
    VerifiedRelease(ReleaseRecord record, std::string text) : m_record(std::move(record)), m_text(std::move(text)) {}
    friend RecordJudgement judgeReleaseRecord(const std::string& text, const RecordRules& rules);

    ReleaseRecord m_record;
    std::string m_text;
};

// The verdict on a record, and the record when it was Accepted.
struct RecordJudgement {
    RecordVerdict verdict = RecordVerdict::BadRecord;
    std::optional<VerifiedRelease> release;
};

// Checks, in this order, the signatures of a threshold of distinct keys, the fields, the type, the serial
// (not below the installed one) and the expiry: the record is read and its signatures checked
// once, here.
RecordJudgement judgeReleaseRecord(const std::string& text, const RecordRules& rules);

// The record when one of publicKeys signed it for packageType, its serial and expiry not judged:
// for a record accepted when it was offered, the installed one among them (an expired record
// still describes the files it came with). nullopt without keys or when the record is not so.
std::optional<VerifiedRelease> signedRecordOfType(const std::string& text, const std::vector<std::string>& publicKeys,
                                                  const std::string& packageType);

// How many times this process has read a record's fields (parseReleaseRecord) and checked a
// record's signatures, for the tests that hold an update to reading each record once.
struct RecordReadCounts {
    std::uint64_t parses = 0;
    std::uint64_t signatureChecks = 0;
};
RecordReadCounts recordReadCounts();

// "YYYY-MM-DDTHH:MM:SSZ" (the record's times, UTC) to seconds since 1970; false when it does not read.
bool readRecordTimestamp(const std::string& text, std::int64_t& seconds);

// The keys of the build setting: base64 of raw 32-byte keys, comma-separated, spaces allowed.
// A key that does not decode to 32 bytes is left out.
std::vector<std::string> decodePublicKeys(const std::string& setting);
