/*
 * Turns the raw bytes of an answer into status, version, fields and body. parse lets
 * ResponseHeadScanner judge and measure the head, then walks the header lines between the
 * scanner's two offsets and hands each to addHeaderLine. Names are lower-cased on storing and on
 * lookup alike, so getField and hasField ignore case.
 */
#include "net/http_response.h"

#include "net/http_request.h"
#include "net/response_head.h"

const std::string& HttpResponse::getField(const std::string& name) const {
    static const std::string missing;
    auto found = m_fields.find(toLower(name));
    return found == m_fields.end() ? missing : found->second;
}

bool HttpResponse::hasField(const std::string& name) const {
    return m_fields.count(toLower(name)) != 0;
}

void HttpResponse::parse(const std::string& text) {
    ResponseHeadScanner head;
    head.feed(text.data(), text.size());
    head.finish();
    if (head.state() != ResponseHeadScanner::State::Complete) {
        m_status = InvalidResponse;
        return;
    }
    m_majorVersion = head.majorVersion();
    m_minorVersion = head.minorVersion();
    m_status = head.status();

    std::size_t lineBegin = head.headerBegin();
    while (lineBegin < head.bodyBegin()) {
        std::size_t lineEnd = text.find('\n', lineBegin);
        // A line never reaches past the head, so body bytes cannot be read as a field.
        if (lineEnd == std::string::npos || lineEnd > head.bodyBegin()) lineEnd = head.bodyBegin();
        if (lineEnd - lineBegin <= 2) break;  // the empty line "\r" that ends the header block
        addHeaderLine(text.substr(lineBegin, lineEnd - lineBegin));
        lineBegin = lineEnd + 1;
    }
    m_body = text.substr(head.bodyBegin());
}

void HttpResponse::addHeaderLine(const std::string& line) {
    std::size_t separator = line.find(": ");
    if (separator == std::string::npos) return;
    std::string value = line.substr(separator + 2);
    // Lines were cut at "\n", so one that ended in "\r\n" still carries its "\r".
    if (!value.empty() && value.back() == '\r') value.pop_back();
    m_fields[toLower(line.substr(0, separator))] = value;
}
