#include "update/update_query.h"

#include "launcher/launcher_state.h"
#include "update/http_client.h"

std::string updateQuery(UpdateAction action) {
    const std::string prefix = "/kelvarin/update.php?action=";
    const std::string& type = launcherState().packageType;
    switch (action) {
    case UpdateAction::Md5:
        return prefix + "md5&type=" + type;
    case UpdateAction::Text:
        return prefix + "text";
    case UpdateAction::Size:
        return prefix + "size&type=" + type;
    case UpdateAction::File:
        return prefix + "file&type=" + type;
    }
    return prefix + "text";
}

HttpResponse askUpdateServer(UpdateAction action) {
    const LauncherState& state = launcherState();
    HttpClient client(state.updateServerUrl, state.updateServerPort);
    HttpRequest request("/", HttpRequest::Get);
    request.setMethod(HttpRequest::Get);
    request.setUri(updateQuery(action));
    request.setHttpVersion(1, 0);
    return client.sendRequest(request, sf::Time::Zero);
}
