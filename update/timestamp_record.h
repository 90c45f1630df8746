// The timestamp record: a short-lived statement, signed by the online timestamp role, of which
// release record is current for every type of a publish. UTF-8 text, every line ending in "\n":
//
//   kelvarin-timestamp 1
//   expires=<YYYY-MM-DDTHH:MM:SSZ>                     never "never": its point is to expire
//   release=<type> <serial> <size> <sha256 hex>        one per type, of that type's record
//   signature=<base64 of a 64-byte Ed25519 signature>  one or more, always last
//
// Lines with other names are signed and passed over. Where the root has a timestamp role, a
// release record is taken only when it is the one a current timestamp names: a mirror or a cache
// cannot serve an old record (a freeze) or records of two publishes (a mix), each valid alone.
#pragma once

#include "update/release_record.h"
#include "update/signed_text.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// No timestamp record is read past this size.
inline constexpr std::size_t maxTimestampRecordSize = 64 * 1024;

struct TimestampedRelease {
    std::string type;
    std::uint64_t serial = 0;
    std::uint64_t size = 0;
    std::string sha256;  // lowercase hex
};

struct TimestampRecord {
    std::int64_t expires = 0;  // seconds since 1970-01-01 UTC
    std::vector<TimestampedRelease> releases;
};

// Reads the fields; nothing when the text is not a timestamp record (first line, a missing or
// repeated field, a type listed twice, a line after the signatures, more than
// maxTimestampRecordSize bytes). Checks no signature.
std::optional<TimestampRecord> parseTimestampRecord(const std::string& text);

struct TimestampJudgement {
    RecordVerdict verdict = RecordVerdict::BadRecord;
    std::optional<TimestampedRelease> release;  // packageType's line, when Accepted
};

// Checks, in this order, the size, a threshold of the role's keys, the fields, the expiry
// against now, and a line for packageType.
TimestampJudgement judgeTimestamp(const std::string& text, const KeyRole& role, const std::string& packageType,
                                  std::int64_t now);

// Whether recordText is the release record the timestamp names: its size and SHA-256.
bool isNamedRelease(const TimestampedRelease& named, const std::string& recordText);
