// What a partly downloaded package belongs to, kept beside its part file so that a later run
// can ask the server for the rest instead of starting again from byte 0.
//
// Stored as UTF-8 text, written to a file beside it and moved into place in one step:
//   version=<version string>
//   size=<the package's size in bytes>
//   etag=<the ETag field of the response that started the part, as sent; may be empty>
//   last-modified=<its Last-Modified field, as sent; may be empty>
//   origin=<where the part's bytes came from: the server or mirror and the path>
// A record without its origin is not read: a part is continued only from where it began.
#pragma once

#include "platform/result.h"

#include <cstdint>
#include <optional>
#include <string>

struct ResumeRecord {
    std::string version;
    std::uint64_t size = 0;
    std::string etag;
    std::string lastModified;
    std::string origin;

    // The If-Range value: a strong ETag, else Last-Modified; empty when there is neither (then
    // the part cannot be resumed: nothing would tell a replaced file from the one it began).
    std::string validator() const;
};

// The record at path; nothing when it is missing or does not read.
std::optional<ResumeRecord> readResumeRecord(const std::string& path);

// Writes the record in one step. A field with a line end cannot be stored: failure.
platform::Result writeResumeRecord(const std::string& path, const ResumeRecord& record);

// Whether a Content-Range field ("bytes <first>-<last>/<total>") names exactly the bytes from
// first to the end of a package of total bytes.
bool rangeRunsToTheEnd(const std::string& contentRange, std::uint64_t first, std::uint64_t total);
