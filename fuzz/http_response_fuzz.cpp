// The HTTP parts that read what a server sends: the response parser, the head scanner fed in
// pieces of every size the input chooses, a Content-Range field, a redirect's Location. The
// scanner's contract is checked: once it reports the head complete, the head alone parses to
// the same status and fields as the whole response.
#include "net/http_response.h"
#include "net/redirects.h"
#include "net/request_path.h"
#include "net/response_head.h"
#include "update/range_fetch.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void scanInPieces(const std::string& text, std::size_t piece) {
    ResponseHeadScanner scanner;
    std::size_t at = 0;
    while (at < text.size() && scanner.state() == ResponseHeadScanner::State::Reading) {
        const std::size_t size = std::min(piece, text.size() - at);
        const std::size_t taken = scanner.feed(text.data() + at, size);
        if (taken > size) std::abort();
        at += taken;
        if (taken < size) break;
    }
    if (scanner.state() != ResponseHeadScanner::State::Complete) return;
    HttpResponse whole, head;
    whole.parse(text);
    head.parse(text.substr(0, scanner.bodyBegin()));
    if (whole.getStatus() != head.getStatus() || whole.getStatus() != scanner.status()) std::abort();
    for (const char* name : {"content-length", "content-range", "location", "transfer-encoding"}) {
        if (whole.getField(name) != head.getField(name)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 16;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    scanInPieces(text, piece);
    scanInPieces(text, text.size() + 1);
    HttpResponse response;
    response.parse(text);
    readContentRange(response.getField("content-range"));
    readContentRange(text);
    if (std::optional<RequestTarget> from = parseAbsoluteUrl("http://127.0.0.1:8080/kelvarin/update.php?a=b")) {
        if (std::optional<RequestTarget> to = resolveLocation(*from, text)) urlOf(*to);
    }
    parseAbsoluteUrl(text);
    encodeRequestPath(text);
    return 0;
}
