/*
 * Builds the text of an HTTP request from the parts held in one object. Field names pass through
 * toLower both when stored and when looked up, so the map never holds two spellings of one name.
 * prepare reads the state and changes nothing, so it can be called again after further setters.
 */
#include "net/http_request.h"

#include <cctype>

std::string toLower(std::string text) {
    for (char& byte : text) {
        // The cast to unsigned char matters where char is signed: a byte above 0x7F would reach
        // std::tolower as a negative number, which is undefined.
        byte = static_cast<char>(std::tolower(static_cast<unsigned char>(byte)));
    }
    return text;
}

bool isHttp11(const HttpRequest& request) {
    return request.getMajorHttpVersion() > 1 || (request.getMajorHttpVersion() == 1 && request.getMinorHttpVersion() >= 1);
}

HttpRequest::HttpRequest(const std::string& uri, Method method, const std::string& body)
    : m_method(method), m_body(body) {
    setUri(uri);
}

void HttpRequest::setUri(const std::string& uri) {
    m_uri = uri;
    if (m_uri.empty() || m_uri[0] != '/') m_uri.insert(m_uri.begin(), '/');
}

void HttpRequest::setHttpVersion(unsigned int major, unsigned int minor) {
    m_majorVersion = major;
    m_minorVersion = minor;
}

void HttpRequest::setField(const std::string& name, const std::string& value) {
    m_fields[toLower(name)] = value;
}

void HttpRequest::removeField(const std::string& name) {
    m_fields.erase(toLower(name));
}

const std::string& HttpRequest::getField(const std::string& name) const {
    // Static because a reference is returned: it must outlive the call.
    static const std::string none;
    const auto found = m_fields.find(toLower(name));
    return found == m_fields.end() ? none : found->second;
}

bool HttpRequest::hasField(const std::string& name) const {
    return m_fields.count(toLower(name)) != 0;
}

namespace {

const char* methodName(HttpRequest::Method method) {
    switch (method) {
    case HttpRequest::Post:
        return "POST";
    case HttpRequest::Head:
        return "HEAD";
    default:
        return "GET";
    }
}

}  // namespace

// Adds no field of its own: a Content-Length appears only if setField stored one.
std::string HttpRequest::prepare() const {
    std::string text = methodName(m_method);
    text += ' ' + m_uri + " HTTP/" + std::to_string(m_majorVersion) + '.' +
            std::to_string(m_minorVersion) + "\r\n";
    for (const auto& field : m_fields) text += field.first + ": " + field.second + "\r\n";
    text += "\r\n";
    text += m_body;
    return text;
}
