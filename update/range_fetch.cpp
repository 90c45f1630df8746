/*
 * Asks for one byte range of a package and passes its bytes to a sink, accepting the response only
 * when its head names exactly that range and the expected total size. fetchRange sends the
 * request, lets RangeHead judge the head before body bytes are taken, counts the pieces as they
 * reach the sink, and at the end compares that count with the range. The failure kind matters to
 * callers: Unsupported says that ranges cannot serve this package, Failed that this attempt went
 * wrong.
 */
#include "update/range_fetch.h"

#include <cctype>

namespace {

using platform::Failure;

// Reads digits from at on and leaves at on the first character after them; no digit at all gives
// nullopt.
std::optional<std::uint64_t> readNumber(const std::string& text, std::size_t& at) {
    const std::size_t start = at;
    std::uint64_t value = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
        const std::uint64_t digit = static_cast<std::uint64_t>(text[at] - '0');
        // Refuses a digit before it would overflow: after 1844674407370955161 a 5 gives exactly
        // UINT64_MAX, and a 6 is turned down.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (at == start) return std::nullopt;
    return value;
}

std::string rangeText(const ByteRange& range) {
    return std::to_string(range.first) + "-" + std::to_string(range.last);
}

// Judges a response's head before any body byte is taken.
class RangeHead {
public:
    RangeHead(const ByteRange& range, std::uint64_t packageSize) : m_range(range), m_packageSize(packageSize) {}

    bool check(const HttpResponse& head, platform::Result& result) const {
        const int status = head.getStatus();
        if (status == HttpResponse::Ok) {
            return fail(result, Failure::Unsupported, "the server answers a range with the whole file");
        }
        std::optional<ContentRange> range = readContentRange(head.getField("content-range"));
        // The total is compared before the range, so a package of another size gives Unsupported
        // and not a Failed mismatch: "bytes 0-99/1200" for a 1000-byte package, say.
        if ((status == 206 || status == 416) && range && range->total != m_packageSize) {
            return fail(result, Failure::Unsupported,
                        "the package on the server has " + std::to_string(range->total) + " bytes, not the signed " +
                            std::to_string(m_packageSize));
        }
        if (status == 416) {
            return fail(result, Failure::Unsupported, "the package on the server is shorter than the signed size");
        }
        if (status != 206) {
            return fail(result, Failure::Failed, "the server answers a range with status " + std::to_string(status));
        }
        if (!range || !range->hasRange || range->first != m_range.first || range->last != m_range.last) {
            return fail(result, Failure::Failed,
                        "asked for bytes " + rangeText(m_range) + ", the server sent " + head.getField("content-range"));
        }
        return true;
    }

private:
    static bool fail(platform::Result& result, Failure kind, std::string reason) {
        result = platform::failure(std::move(reason), kind);
        return false;
    }

    ByteRange m_range;
    std::uint64_t m_packageSize;
};

// HTTP/1.1: some servers answer a range only to it; the ranges of one update share a connection.
HttpRequest rangeRequest(const std::string& filePath, const ByteRange& range) {
    HttpRequest request("/", HttpRequest::Get);
    // The path goes out as given, so the caller has to encode it first, as installEntriesByRange
    // does.
    request.setUri(filePath);
    request.setHttpVersion(1, 1);
    request.setField("Connection", "keep-alive");
    request.setField("Range", "bytes=" + rangeText(range));
    return request;
}

}  // namespace

std::optional<ContentRange> readContentRange(const std::string& field) {
    std::size_t at = field.find_first_not_of(" \t");
    const std::string unit = "bytes ";
    if (at == std::string::npos || field.compare(at, unit.size(), unit) != 0) return std::nullopt;
    at += unit.size();
    ContentRange range;
    if (at < field.size() && field[at] == '*') {
        ++at;
    } else {
        std::optional<std::uint64_t> first = readNumber(field, at);
        if (!first || at >= field.size() || field[at++] != '-') return std::nullopt;
        std::optional<std::uint64_t> last = readNumber(field, at);
        if (!last || *last < *first) return std::nullopt;
        range = {true, *first, *last, 0};
    }
    if (at >= field.size() || field[at++] != '/') return std::nullopt;
    std::optional<std::uint64_t> total = readNumber(field, at);
    if (!total || field.find_first_not_of(" \t\r", at) != std::string::npos) return std::nullopt;
    // last is included, so 0-99/100 reads and 0-100/100 does not.
    if (range.hasRange && range.last >= *total) return std::nullopt;
    range.total = *total;
    return range;
}

void announceRanges(HttpClient& client, const std::string& filePath, const std::vector<ByteRange>& ranges) {
    std::vector<HttpRequest> requests;
    requests.reserve(ranges.size());
    // Built by the same rangeRequest that fetchRange uses, so the announced requests equal the
    // ones sent later.
    for (const ByteRange& range : ranges) requests.push_back(rangeRequest(filePath, range));
    client.announce(requests);
}

platform::Result fetchRange(HttpClient& client, const std::string& filePath, const ByteRange& range,
                       std::uint64_t packageSize, const RangeSink& sink) {
    const HttpRequest request = rangeRequest(filePath, range);
    // The empty reason marks that no head was judged yet; RangeHead overwrites it when it refuses
    // one.
    platform::Result result = platform::failure("");
    const RangeHead judge(range, packageSize);
    bool headTaken = false;
    std::uint64_t received = 0;
    bool sinkRefused = false;
    HttpResponse response = client.sendRequest(
        request, sf::Time::Zero,
        [&](const char* data, std::size_t size) {
            // A piece that would pass the range's end is dropped whole, so the sink never sees a
            // byte outside the range.
            if (received + size > range.size()) return false;
            sinkRefused = !sink(range.first + received, data, size);
            received += size;
            return !sinkRefused;
        },
        [&](const HttpResponse& head) { return headTaken = judge.check(head, result); });
    if (!headTaken) {
        if (result.reason.empty()) result.reason = "the range request failed (status " + std::to_string(response.getStatus()) + ")";
        return result;
    }
    // Tested before the count because a refused piece is counted too: refusing the last one leaves
    // received equal to range.size().
    if (sinkRefused) return platform::failure("the fetched bytes cannot be written");
    if (response.getStatus() != 206 || received != range.size()) {
        return platform::failure("bytes " + rangeText(range) + " came with " + std::to_string(received) + " bytes");
    }
    return platform::success();
}

// After a failure bytes may hold the part that did arrive, so use it only on success. It grows to
// range.size() at most, so the caller bounds the memory by the range it asks for.
platform::Result fetchRangeBytes(HttpClient& client, const std::string& filePath, const ByteRange& range,
                            std::uint64_t packageSize, std::string& bytes) {
    bytes.clear();
    return fetchRange(client, filePath, range, packageSize, [&bytes](std::uint64_t, const char* data, std::size_t size) {
        bytes.append(data, size);
        return true;
    });
}
