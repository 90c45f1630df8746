/*
 * Reads root records and decides whether one may follow another. Parsing gathers the keys and
 * threshold of each role first and checks them against each other only after the last field, so a
 * role's lines may come in any order. Parsing alone proves nothing about who signed:
 * readSelfSignedRoot adds a check against the record's own root keys, and judgeNextRoot one
 * against the current root's keys as well.
 */
#include "update/root_record.h"

#include <algorithm>
#include <map>

namespace {

const std::string rootFirstLine = "kelvarin-root 1\n";
// These names serve as field prefixes and as keys of the roles map, where parseRootRecord looks
// them up by the same spelling.
const char* const roleNames[] = {"root", "release", "timestamp"};

struct RoleFields {
    std::vector<std::string> keys;
    // Optional so that a missing threshold, a repeated one and a written 0 can be told apart.
    std::optional<std::uint64_t> threshold;
};

bool addKey(RoleFields& role, const std::string& value) {
    std::optional<std::string> key = decodeBase64(value);
    if (!key || key->size() != 32) return false;
    // A key listed twice would raise the key count that roleOf holds the threshold to, without
    // adding a signer.
    if (std::find(role.keys.begin(), role.keys.end(), *key) != role.keys.end()) return false;
    role.keys.push_back(*key);
    return true;
}

// A role's fields: "<role>-key" and "<role>-threshold". False for a value that does not read.
bool storeRoleField(std::map<std::string, RoleFields>& roles, const std::string& name, const std::string& value,
                    bool& known) {
    for (const char* role : roleNames) {
        const std::string prefix = std::string(role) + "-";
        if (name == prefix + "key") {
            // Set before the value is read: it says the name belongs to a role, while the return
            // value says whether the field was good.
            known = true;
            return addKey(roles[role], value);
        }
        if (name == prefix + "threshold") {
            known = true;
            std::uint64_t threshold = 0;
            if (roles[role].threshold || !readDecimal(value, threshold)) return false;
            roles[role].threshold = threshold;
            return true;
        }
    }
    return true;
}

// A role whose threshold is between 1 and its number of keys; nothing for a role with neither
// keys nor a threshold; false in ok for anything else.
std::optional<KeyRole> roleOf(const RoleFields& fields, bool& ok) {
    // Two keys allow a threshold of 1 or 2. A threshold without keys fails, since even 1 is above
    // 0. The flag is only ever lowered, so one flag can serve several calls.
    if (fields.keys.empty() && !fields.threshold) return std::nullopt;
    if (!fields.threshold || *fields.threshold < 1 || *fields.threshold > fields.keys.size()) {
        ok = false;
        return std::nullopt;
    }
    return KeyRole{fields.keys, static_cast<unsigned>(*fields.threshold)};
}

bool storeField(RootRecord& root, const std::string& name, const std::string& value) {
    // Version 0 is refused because it marks a root made by rootOfReleaseKeys.
    if (name == "version") return readDecimal(value, root.version) && root.version > 0;
    if (name == "expires") {
        // The expiry stays unset, which means none. The line itself must still be present, as
        // parseRootRecord counts it.
        if (value == "never") return true;
        std::int64_t seconds = 0;
        if (!readTimestamp(value, seconds)) return false;
        root.expires = seconds;
    }
    return true;
}

}  // namespace

std::optional<RootRecord> parseRootRecord(const std::string& text) {
    if (text.size() > maxRootRecordSize) return std::nullopt;
    std::optional<SignedFields> fields = readSignedFields(text, rootFirstLine);
    if (!fields) return std::nullopt;
    RootRecord root;
    std::map<std::string, RoleFields> roles;
    std::map<std::string, int> seen;
    for (const auto& [name, value] : *fields) {
        bool roleField = false;
        if (!storeRoleField(roles, name, value, roleField)) return std::nullopt;
        // Role fields skip this count because a role may have several keys. Other names may appear
        // once, including those that storeField passes over.
        if (!roleField && (++seen[name] > 1 || !storeField(root, name, value))) return std::nullopt;
    }
    if (seen["version"] != 1 || seen["expires"] != 1) return std::nullopt;
    bool ok = true;
    // Looking up a role that had no lines creates an empty one, for which roleOf returns nothing
    // and leaves the flag alone. That is why root and release are tested for presence below, while
    // timestamp may be absent.
    std::optional<KeyRole> rootRole = roleOf(roles["root"], ok), release = roleOf(roles["release"], ok);
    root.timestamp = roleOf(roles["timestamp"], ok);
    if (!ok || !rootRole || !release) return std::nullopt;
    root.root = *rootRole;
    root.release = *release;
    // The exact text is kept, since the signatures cover its bytes and could not be checked
    // against a rebuilt one.
    root.text = text;
    return root;
}

std::optional<RootRecord> readSelfSignedRoot(const std::string& text) {
    std::optional<RootRecord> root = parseRootRecord(text);
    // The keys come from the text itself, so this shows that their holders signed it, not that
    // those keys deserve trust.
    if (!root || !signedByThreshold(splitSignedText(text), root->root)) return std::nullopt;
    return root;
}

RootRecord rootOfReleaseKeys(const std::vector<std::string>& releaseKeys) {
    RootRecord root;
    // With no root keys, rotateRoot returns at once and asks the server for nothing.
    root.root.threshold = 0;  // nothing can be signed by a threshold of no keys
    root.release = KeyRole{releaseKeys, 1};
    return root;
}

RootJudgement judgeNextRoot(const RootRecord& trusted, const std::string& text) {
    if (text.size() > maxRootRecordSize) return {RootVerdict::TooLarge, std::nullopt};
    const SignedText signatures = splitSignedText(text);
    if (!signedByThreshold(signatures, trusted.root)) return {RootVerdict::NotSignedByTrusted, std::nullopt};
    std::optional<RootRecord> next = parseRootRecord(text);
    if (!next) return {RootVerdict::BadRecord, std::nullopt};
    // From version 3 only version 4 is accepted: an older root cannot be replayed and none can be
    // skipped.
    if (next->version != trusted.version + 1) return {RootVerdict::WrongVersion, std::nullopt};
    // The new keys must sign too, which shows that a threshold of them can be used before the next
    // root depends on them.
    if (!signedByThreshold(signatures, next->root)) return {RootVerdict::NotSignedByItself, std::nullopt};
    return {RootVerdict::Accepted, std::move(next)};
}

std::string rootRefusalReason(RootVerdict verdict) {
    switch (verdict) {
    case RootVerdict::Accepted: return "accepted";
    case RootVerdict::TooLarge: return "longer than " + std::to_string(maxRootRecordSize) + " bytes";
    case RootVerdict::NotSignedByTrusted: return "not signed by a threshold of the trusted root's keys";
    case RootVerdict::BadRecord: return "not a root record";
    case RootVerdict::WrongVersion: return "not the next version of the trusted root";
    case RootVerdict::NotSignedByItself: return "not signed by a threshold of its own root keys";
    }
    return "not a root record";
}
