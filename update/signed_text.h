// What the signed records (release, root, timestamp) share: text of "name=value" lines, every
// line ending in "\n", then one or more "signature=" lines, each the base64 of a 64-byte Ed25519
// signature of all bytes before the first of them. A role's threshold counts distinct keys: a
// key that signed twice counts once, and a signature under no listed key counts for nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The Ed25519 keys of one role and how many of them must sign.
struct KeyRole {
    std::vector<std::string> keys;  // raw 32-byte keys, distinct
    unsigned threshold = 1;
};

// The signed part of a text and its signature lines (their base64, as written). Only the
// signatures are read: nothing else in the text is looked at before they are checked.
struct SignedText {
    std::string signedPart;               // empty when the text has no signature line
    std::vector<std::string> signatures;
};
SignedText splitSignedText(const std::string& text);

// The "name=value" lines of a signed record, in order, as written.
using SignedFields = std::vector<std::pair<std::string, std::string>>;

// The field lines of a record that begins with firstLine (its kind and format, with its "\n"),
// ends in "\n" and closes with at least one signature line, after every field line. Nothing for
// a text of another form: another first line, a field line without "=", a field line after a
// signature line, no signature line. The signatures themselves are not looked at here.
std::optional<SignedFields> readSignedFields(const std::string& text, const std::string& firstLine);

// At most this many signature lines of a text are checked; later ones count for nothing, so
// a text of endless signatures costs a bounded amount of work.
inline constexpr std::size_t maxCheckedSignatures = 64;

// How many distinct keys of keys made a valid signature of text.signedPart.
std::size_t countSigningKeys(const SignedText& text, const std::vector<std::string>& keys);
// Whether at least role.threshold distinct keys of the role signed (never with a threshold of 0).
bool signedByThreshold(const SignedText& text, const KeyRole& role);

// Base64 as the publisher writes it (with padding); nothing when it is not base64.
std::optional<std::string> decodeBase64(const std::string& text);

// Decimal digits only, at most 19 of them.
bool readDecimal(const std::string& text, std::uint64_t& value);
// 64 lowercase hex digits.
bool isSha256Hex(const std::string& text);
// "YYYY-MM-DDTHH:MM:SSZ" to seconds since 1970-01-01 UTC.
bool readTimestamp(const std::string& text, std::int64_t& seconds);
