#include "update/update_query.h"

#include "net/http_client.h"

std::string updateQuery(UpdateAction action, const std::string& packageType) {
    const std::string prefix = "/kelvarin/update.php?action=";
    switch (action) {
    case UpdateAction::Md5:
        return prefix + "md5&type=" + packageType;
    case UpdateAction::Text:
        return prefix + "text";
    case UpdateAction::Size:
        return prefix + "size&type=" + packageType;
    case UpdateAction::File:
        return prefix + "file&type=" + packageType;
    case UpdateAction::Release:
        return prefix + "release&type=" + packageType;
    }
    return prefix + "text";
}

HttpResponse askUpdateServer(const UpdateServer& server, UpdateAction action) {
    return askUpdateServerAt(server, updateQuery(action, server.packageType));
}

HttpResponse askUpdateServerAt(const UpdateServer& server, const std::string& pathAndQuery) {
    HttpClient client(server.baseUrl, server.port);
    client.setTrustedCertificates(server.trustedCertificates);
    HttpRequest request("/", HttpRequest::Get);
    request.setMethod(HttpRequest::Get);
    request.setUri(pathAndQuery);
    request.setHttpVersion(1, 0);
    return client.sendRequest(request, sf::Time::Zero);
}

std::string answerLine(std::string body) {
    if (!body.empty() && body.back() == '\n') body.pop_back();
    if (!body.empty() && body.back() == '\r') body.pop_back();
    return body;
}
