// The root record: which Ed25519 keys may sign what. UTF-8 text, every line ending in "\n":
//
//   kelvarin-root 1
//   version=<decimal, from 1>      expires=<YYYY-MM-DDTHH:MM:SSZ or "never">
//   root-key=<base64 of a raw 32-byte Ed25519 key>        one or more
//   root-threshold=<decimal>       how many distinct root keys sign the next root
//   release-key=<base64 ...>       one or more
//   release-threshold=<decimal>    how many distinct release keys sign a release record
//   timestamp-key=<base64 ...>     none, or one or more with ...
//   timestamp-threshold=<decimal>  ... how many sign a timestamp record
//   signature=<base64 of a 64-byte Ed25519 signature>     one or more, always last
//
// (one field per line). A threshold is at least 1 and at most its role's number of keys; a
// role's keys are distinct. Lines with other names are signed and passed over. Root N+1 is
// trusted only when a threshold of root N's root keys and a threshold of its own signed it and
// its version is exactly N+1: a stolen key is revoked by a root without it.
#pragma once

#include "update/signed_text.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// No root record is read past this size.
inline constexpr std::size_t maxRootRecordSize = 64 * 1024;

struct RootRecord {
    std::uint64_t version = 0;            // 0: made from build-time release keys, not from a record
    std::optional<std::int64_t> expires;  // seconds since 1970-01-01 UTC; none for "never"
    KeyRole root;                         // no keys: no later root can be trusted
    KeyRole release;
    std::optional<KeyRole> timestamp;     // none: release records are taken without a timestamp
    std::string text;                     // the record as signed; empty for version 0
};

// Reads the fields; nothing when the text is not a root record (first line, a missing or
// repeated field, a key or number that does not read, a threshold out of range, a line after
// the signatures, more than maxRootRecordSize bytes). Checks no signature.
std::optional<RootRecord> parseRootRecord(const std::string& text);

// A root to start from (built in, or kept in the data folder): one that reads and that a
// threshold of its own root keys signed.
std::optional<RootRecord> readSelfSignedRoot(const std::string& text);

// The root the build's release keys stand for, where no root record is built in: one release
// role of those keys with a threshold of 1, no root keys and no timestamp role.
RootRecord rootOfReleaseKeys(const std::vector<std::string>& releaseKeys);

enum class RootVerdict { Accepted, TooLarge, NotSignedByTrusted, BadRecord, WrongVersion, NotSignedByItself };

struct RootJudgement {
    RootVerdict verdict = RootVerdict::BadRecord;
    std::optional<RootRecord> root;  // when Accepted
};

// Judges text as the successor of trusted, in this order: its size, a threshold of trusted's
// root keys (before any field is read), the fields, version trusted.version + 1, a threshold of
// its own root keys. Expiry is not judged here: only the last root of a rotation must be current.
RootJudgement judgeNextRoot(const RootRecord& trusted, const std::string& text);

// The reason line of a refused root ("not signed by a threshold of the trusted root's keys", ...).
std::string rootRefusalReason(RootVerdict verdict);
