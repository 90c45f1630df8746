// Embedded bytes on POSIX: the table the build generates from the asset files.
#include "platform/resources.h"

#include "platform/embedded_entries.h"

namespace platform {

ResourceBlock embeddedResource(int id) {
    for (const EmbeddedEntry* entry = embeddedEntries; entry->id != 0; ++entry) {
        if (entry->id == id) return {entry->data, entry->size};
    }
    return {nullptr, 0};
}

}  // namespace platform
