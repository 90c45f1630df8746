/*
 * Builds the update server's request targets and sends each as one GET on a client made for that
 * call. askUpdateServer turns an action into a target and leaves the sending to askUpdateServerAt,
 * which bounds the memory an answer may take. One-line answers are then trimmed with answerLine.
 */
#include "update/update_query.h"

#include "net/http_client.h"

#include <algorithm>
#include <cstdint>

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
    return askUpdateServerAt(server, updateQuery(action, server.packageType), SIZE_MAX / 2);
}

std::string rootQuery(std::uint64_t version) {
    return "/kelvarin/update.php?action=root&version=" + std::to_string(version);
}

std::string timestampQuery() {
    return "/kelvarin/update.php?action=timestamp";
}

HttpResponse askUpdateServerAt(const UpdateServer& server, const std::string& target, std::size_t maxBodySize) {
    // The status line and fields of an answer fit in this many bytes beside its body.
    const std::size_t headAllowance = 16 * 1024;
    HttpClient client(server.baseUrl, server.port);
    client.setTrustedCertificates(server.trustedCertificates);
    HttpBounds bounds = defaultHttpBounds();
    // The sum can only lower the default bound: a maxBodySize of 1000 gives at most 17384 bytes.
    // The default of SIZE_MAX / 2 leaves room for the addition, which would wrap to a tiny bound
    // near SIZE_MAX.
    bounds.memory = std::min(bounds.memory, maxBodySize + headAllowance);
    client.setBounds(bounds);
    HttpRequest request(target, HttpRequest::Get);
    request.setHttpVersion(1, 0);
    return client.sendRequest(request, sf::Time::Zero);
}

std::string answerLine(std::string body) {
    // The order matters: "a\r\n" loses both end characters, while "a\n\r" loses only the last.
    if (!body.empty() && body.back() == '\n') body.pop_back();
    if (!body.empty() && body.back() == '\r') body.pop_back();
    return body;
}
