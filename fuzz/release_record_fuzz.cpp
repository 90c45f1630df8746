// The release record parser and judge on any bytes: whatever the server sends as a record must
// read or be refused, never crash. A record that reads is judged too, against a fixed key, so
// the signature path sees the parser's output.
#include "update/release_record.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::optional<ReleaseRecord> record = parseReleaseRecord(text);
    if (record) {
        const RecordRules rules{{std::string(32, '\x01')}, "win_lite", 3, 1797379200};
        (void)judgeReleaseRecord(text, rules);
    }
    decodePublicKeys(text);
    return 0;
}
