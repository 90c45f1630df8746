// The parsed answer of an HTTP exchange: a status number, the header fields and the body.
#pragma once

#include <map>
#include <string>

class HttpResponse {
public:
    // 200 is the only success. InvalidResponse: no valid status line arrived, the body ended
    // before its Content-Length, or the exchange broke a bound while receiving. ConnectionFailed: the exchange never got as far as
    // receiving. Any other value is the server's own status, passed on unchanged.
    enum Status { Ok = 200, InvalidResponse = 1000, ConnectionFailed = 1001 };

    int getStatus() const { return m_status; }
    unsigned int getMajorHttpVersion() const { return m_majorVersion; }
    unsigned int getMinorHttpVersion() const { return m_minorVersion; }
    // The value of a field looked up by its lower-cased name; empty when the field is missing.
    const std::string& getField(const std::string& name) const;
    bool hasField(const std::string& name) const;
    const std::string& getBody() const { return m_body; }

    // Fills the response from the raw bytes received: the version token ("HTTP/x.y" in any
    // case), the status, header lines "name: value" (the last of a name wins), and the body,
    // which is everything after the line of 2 bytes or fewer that ends the header block.
    // Content-Length is not consulted and no transfer coding is undone. A text without a valid
    // version token or status gives InvalidResponse, no fields and an empty body.
    void parse(const std::string& text);

private:
    friend class HttpClient;

    void addHeaderLine(const std::string& line);

    int m_status = ConnectionFailed;
    unsigned int m_majorVersion = 0;
    unsigned int m_minorVersion = 0;
    std::map<std::string, std::string> m_fields;
    std::string m_body;
};
