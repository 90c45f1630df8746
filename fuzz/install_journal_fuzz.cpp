// The install journal's decoder on any bytes (a journal cut short, damaged on the disk, or
// planted): it reads a whole journal or refuses it. A journal that reads encodes to bytes that
// read back as the same journal (the encoding writes every field with its length, so equal
// encodings are equal journals).
#include "install/install_journal.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<InstallJournal> journal = decodeJournal(std::string(reinterpret_cast<const char*>(data), size));
    if (!journal) return 0;
    const std::string encoded = encodeJournal(*journal);
    std::optional<InstallJournal> again = decodeJournal(encoded);
    if (!again || encodeJournal(*again) != encoded) std::abort();
    return 0;
}
