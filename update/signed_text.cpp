/*
 * Splits, parses and verifies signed text records, with OpenSSL doing the base64 and Ed25519 work.
 * A text takes two separate paths: splitSignedText feeds signedByThreshold, which counts the
 * distinct keys that signed, while readSignedFields turns the text into name and value pairs.
 * Neither path does the other's check, so a caller needs both before it acts on a field. The
 * readers at the end check or convert single values and report bad input through their return
 * value.
 */
#include "update/signed_text.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

const std::string signatureField = "signature=";

// A raw key of the wrong length makes OpenSSL return a null key, which ends here as false.
bool verifiesUnder(const std::string& rawKey, const std::string& signature, const std::string& data) {
    using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
    using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
    Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                        reinterpret_cast<const unsigned char*>(rawKey.data()), rawKey.size()),
            EVP_PKEY_free);
    Context context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so the digest argument stays null and the data goes through
    // the one-shot EVP_DigestVerify.
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // Only 1 means a valid signature; a mismatch or an error gives another value, which may be
    // negative.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // Years are counted from March so that a leap day comes last: January and February belong to
    // the year before.
    year -= month <= 2;
    // Division truncates toward zero, so a negative year is shifted first to round down: year -1
    // gives era -1 and yearOfEra 399.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // Traced for 1970-01-01: year 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080, and
    // 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

}  // namespace

SignedText splitSignedText(const std::string& text) {
    SignedText result;
    const std::size_t first = text.find("\n" + signatureField);
    if (first == std::string::npos) return result;
    // The newline before the first signature line belongs to the signed bytes:
    // "a=1\nsignature=..." gives the four bytes "a=1\n".
    result.signedPart = text.substr(0, first + 1);
    for (std::size_t begin = first + 1; begin < text.size();) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        // A line of another name after the first signature is passed over here, though no
        // signature covers it; readSignedFields refuses such a text.
        if (text.compare(begin, signatureField.size(), signatureField) == 0) {
            result.signatures.push_back(text.substr(begin + signatureField.size(), end - begin - signatureField.size()));
        }
        begin = end + 1;
    }
    return result;
}

std::optional<SignedFields> readSignedFields(const std::string& text, const std::string& firstLine) {
    // The comparison comes first because it fails on an empty text, where back() would be
    // undefined. The closing newline means that the find in the loop always succeeds.
    if (text.compare(0, firstLine.size(), firstLine) != 0 || text.back() != '\n') return std::nullopt;
    SignedFields fields;
    bool signatures = false;
    for (std::size_t begin = firstLine.size(); begin < text.size();) {
        const std::size_t end = text.find('\n', begin);
        const std::string line = text.substr(begin, end - begin);
        begin = end + 1;
        if (line.compare(0, signatureField.size(), signatureField) == 0) {
            signatures = true;
            continue;
        }
        // Split at the first "=", so a value may itself contain "=". An empty line has none and
        // refuses the text.
        const std::size_t equals = line.find('=');
        if (signatures || equals == std::string::npos) return std::nullopt;
        fields.emplace_back(line.substr(0, equals), line.substr(equals + 1));
    }
    if (!signatures) return std::nullopt;
    return fields;
}

// The keys must be distinct: a key listed twice could be counted twice if it also signed twice.
std::size_t countSigningKeys(const SignedText& text, const std::vector<std::string>& keys) {
    std::vector<bool> signedBy(keys.size(), false);
    // Malformed signature lines use up this limit too, as it is applied before decoding.
    const std::size_t checked = std::min(text.signatures.size(), maxCheckedSignatures);
    for (std::size_t i = 0; i < checked; ++i) {
        std::optional<std::string> signature = decodeBase64(text.signatures[i]);
        if (!signature || signature->size() != 64) continue;
        for (std::size_t k = 0; k < keys.size(); ++k) {
            if (!signedBy[k] && verifiesUnder(keys[k], *signature, text.signedPart)) {
                signedBy[k] = true;
                break;  // one signature is one key's
            }
        }
    }
    return static_cast<std::size_t>(std::count(signedBy.begin(), signedBy.end(), true));
}

bool signedByThreshold(const SignedText& text, const KeyRole& role) {
    // Without the first test, a threshold of 0 would be met by no signatures at all.
    if (role.threshold == 0 || text.signedPart.empty()) return false;
    return countSigningKeys(text, role.keys) >= role.threshold;
}

std::optional<std::string> decodeBase64(const std::string& text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    std::string bytes(text.size() / 4 * 3, '\0');
    int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                 reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (length < 0) return std::nullopt;
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t padding = text.compare(text.size() - 2, 2, "==") == 0 ? 2 : text.back() == '=' ? 1 : 0;
    // For a 64-byte signature, 88 characters decode to 66 bytes, of which 2 are padding.
    bytes.resize(static_cast<std::size_t>(length) - padding);
    return bytes;
}

bool readDecimal(const std::string& text, std::uint64_t& value) {
    // Nineteen digits stay below 2^64 (about 1.8 * 10^19), so strtoull cannot overflow.
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

bool isSha256Hex(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool readTimestamp(const std::string& text, std::int64_t& seconds) {
    const std::string shape = "0000-00-00T00:00:00Z";
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        // A '0' in shape stands for any digit and other characters must match exactly, so number()
        // below only meets digits.
        if (shape[i] == '0' ? (text[i] < '0' || text[i] > '9') : text[i] != shape[i]) return false;
    }
    auto number = [&text](std::size_t at, std::size_t length) { return std::atoi(text.substr(at, length).c_str()); };
    const int month = number(5, 2), day = number(8, 2), hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    // Second 60 admits a leap second, which counts as the first second of the next minute.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
    seconds = daysFromCivil(number(0, 4), static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
              hour * 3600 + minute * 60 + second;
    return true;
}

