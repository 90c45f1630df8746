// An HTTP/1.x request as the launcher sends it: method line, header fields in ascending order
// of their lower-cased names, an empty line, the body.
#pragma once

#include <map>
#include <string>

// A copy of text with every byte passed through the C library's tolower in the "C" locale:
// ASCII capitals become small letters, every other byte stays.
std::string toLower(std::string text);

class HttpRequest;
// Whether the request is of HTTP/1.1 or later.
bool isHttp11(const HttpRequest& request);

class HttpRequest {
public:
    enum Method { Get = 0, Post = 1, Head = 2 };

    // Version 1.0; the URI is stored as setUri stores it.
    explicit HttpRequest(const std::string& uri = "/", Method method = Get,
                         const std::string& body = "");

    void setMethod(Method method) { m_method = method; }
    // Stores the URI with a "/" put in front when it is empty or does not begin with one.
    void setUri(const std::string& uri);
    void setHttpVersion(unsigned int major, unsigned int minor);
    void setBody(const std::string& body) { m_body = body; }
    // Field names are case-insensitive: stored and looked up lower-cased, one value per name.
    void setField(const std::string& name, const std::string& value);
    bool hasField(const std::string& name) const;
    // The field's value; empty when the request has none.
    const std::string& getField(const std::string& name) const;
    void removeField(const std::string& name);

    Method getMethod() const { return m_method; }
    const std::string& getUri() const { return m_uri; }
    unsigned int getMajorHttpVersion() const { return m_majorVersion; }
    unsigned int getMinorHttpVersion() const { return m_minorVersion; }
    const std::string& getBody() const { return m_body; }

    // The request text exactly as it goes on the wire.
    std::string prepare() const;

private:
    Method m_method;
    std::string m_uri;
    unsigned int m_majorVersion = 1;
    unsigned int m_minorVersion = 0;
    std::map<std::string, std::string> m_fields;  // ordered: the wire order is the name order
    std::string m_body;
};
