// The root and timestamp records on any bytes: whatever a server sends as one must read or be
// refused, never crash. A root that reads is also judged as the successor of a fixed root and
// started from, and the bytes are judged as a timestamp, so the signature paths see them too.
#include "update/root_record.h"
#include "update/timestamp_record.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const KeyRole role{{std::string(32, '\x01'), std::string(32, '\x02')}, 1};
    if (std::optional<RootRecord> root = parseRootRecord(text)) {
        RootRecord trusted;
        trusted.version = root->version - 1;
        trusted.root = role;
        judgeNextRoot(trusted, text);
        readSelfSignedRoot(text);
    }
    parseTimestampRecord(text);
    judgeTimestamp(text, role, "win_lite", 1797379200);
    return 0;
}
