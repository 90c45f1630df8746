// Fetching one byte range of a package with an HTTP Range request, held to the package size
// that the signed record gives.
#pragma once

#include "net/http_client.h"
#include "update/package_ranges.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// A Content-Range field's values ("bytes <first>-<last>/<total>"; "bytes */<total>" has no
// range). nullopt when the field does not read.
struct ContentRange {
    bool hasRange = false;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t total = 0;
};
std::optional<ContentRange> readContentRange(const std::string& field);

enum class RangeAnswer {
    Taken,         // every byte of the range arrived
    WholeSent,     // the server answered 200: it does not serve ranges
    SizeDiffers,   // the server's package is not packageSize bytes long (Content-Range total, 416)
    Failed,        // anything else: a network failure, another status, a short or wrong range
};

struct RangeResult {
    RangeAnswer answer = RangeAnswer::Failed;
    std::string reason;  // for the log; empty when Taken
};

// Receives the range's bytes in order: at is each piece's offset in the package. Returns false
// to abort the transfer (then Failed).
using RangeSink = std::function<bool(std::uint64_t at, const char* data, std::size_t size)>;

// GETs range of filePath (HTTP/1.0, sent as it is) through client with "Range: bytes=F-L". Only
// a 206 whose Content-Range is exactly that range of a packageSize-byte file is taken; no more
// body bytes than the range holds reach sink.
RangeResult fetchRange(HttpClient& client, const std::string& filePath, const ByteRange& range,
                       std::uint64_t packageSize, const RangeSink& sink);

// The same into memory.
RangeResult fetchRangeBytes(HttpClient& client, const std::string& filePath, const ByteRange& range,
                            std::uint64_t packageSize, std::string& bytes);
