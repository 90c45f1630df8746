// Fetching one byte range of a package with an HTTP Range request, held to the package size
// that the signed record gives.
#pragma once

#include "net/http_client.h"
#include "platform/result.h"
#include "update/package_ranges.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// A Content-Range field's values ("bytes <first>-<last>/<total>"; "bytes */<total>" has no
// range). nullopt when the field does not read.
struct ContentRange {
    bool hasRange = false;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t total = 0;
};
std::optional<ContentRange> readContentRange(const std::string& field);

// Receives the range's bytes in order: at is each piece's offset in the package. Returns false
// to abort the transfer (then Failed).
using RangeSink = std::function<bool(std::uint64_t at, const char* data, std::size_t size)>;

// GETs range of filePath through client with "Range: bytes=F-L" as an HTTP/1.1 request that
// keeps its connection for the next range (a server may answer a range to HTTP/1.1 only). Only
// a 206 whose Content-Range is exactly that range of a packageSize-byte file is taken; no more
// body bytes than the range holds reach sink. Success when every byte of the range arrived.
// Unsupported when the server does not serve the range as the record holds it: it answers 200
// (ranges are not served), or its package is not packageSize bytes long (Content-Range total,
// 416). Failed for anything else: a network failure, another status, a short or wrong range, a
// sink that refused. The reason says which.
platform::Result fetchRange(HttpClient& client, const std::string& filePath, const ByteRange& range,
                       std::uint64_t packageSize, const RangeSink& sink);

// Tells client that fetchRange will be asked for these ranges of filePath next, in this order,
// so that their requests may go out ahead on the kept connection (HttpClient::announce).
void announceRanges(HttpClient& client, const std::string& filePath, const std::vector<ByteRange>& ranges);

// The same into memory.
platform::Result fetchRangeBytes(HttpClient& client, const std::string& filePath, const ByteRange& range,
                            std::uint64_t packageSize, std::string& bytes);
