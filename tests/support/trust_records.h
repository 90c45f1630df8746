// Root and timestamp records made by the tests themselves, with keys they made, in the form
// server/publish writes them.
#pragma once

#include "tests/support/release_signing.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

using Signers = std::vector<const SigningKey*>;

// The signed part of a root record.
struct RootDraft {
    std::uint64_t version = 1;
    std::string expires = "never";
    Signers root;
    unsigned rootThreshold = 1;
    Signers release;
    unsigned releaseThreshold = 1;
    Signers timestamp;  // none: no timestamp role
    unsigned timestampThreshold = 1;

    std::string body() const;
};

// The signed part of a timestamp record naming one release record per type.
struct TimestampDraft {
    std::string expires;
    struct Named {
        std::string type;
        std::uint64_t serial;
        std::string record;  // the release record's whole text
    };
    std::vector<Named> releases;

    std::string body() const;
};

// body, then one signature line per signer.
std::string signedBy(const std::string& body, const Signers& signers);

// "YYYY-MM-DDTHH:MM:SSZ" of now plus seconds.
std::string utcFromNow(long long seconds);

}  // namespace testsupport
