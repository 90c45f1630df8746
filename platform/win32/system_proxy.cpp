// The user's proxy settings on Windows, as WinHTTP reads them: a fixed proxy with its bypass
// list, or an auto-configuration script (given, or found by automatic detection) evaluated for
// the URL. Only the few WinHTTP calls and structures used here are declared, by their
// documented layout.
#include "platform/system_proxy.h"

#include "platform/win32/wide_text.h"

#include <windows.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

typedef void* Internet;

struct UserProxyConfig {  // WINHTTP_CURRENT_USER_IE_PROXY_CONFIG
    BOOL autoDetect;
    LPWSTR autoConfigUrl;
    LPWSTR proxy;
    LPWSTR proxyBypass;
};

struct AutoProxyOptions {  // WINHTTP_AUTOPROXY_OPTIONS
    DWORD flags;
    DWORD autoDetectFlags;
    LPCWSTR autoConfigUrl;
    LPVOID reserved;
    DWORD reservedFlags;
    BOOL autoLogonIfChallenged;
};

struct ProxyInfo {  // WINHTTP_PROXY_INFO
    DWORD accessType;
    LPWSTR proxy;
    LPWSTR proxyBypass;
};

const DWORD autoProxyAutoDetect = 0x1;  // WINHTTP_AUTOPROXY_AUTO_DETECT
const DWORD autoProxyConfigUrl = 0x2;   // WINHTTP_AUTOPROXY_CONFIG_URL
const DWORD detectByDhcp = 0x1;         // WINHTTP_AUTO_DETECT_TYPE_DHCP
const DWORD detectByDns = 0x2;          // WINHTTP_AUTO_DETECT_TYPE_DNS_A
const DWORD accessNamedProxy = 3;       // WINHTTP_ACCESS_TYPE_NAMED_PROXY
const DWORD accessNoProxy = 1;          // WINHTTP_ACCESS_TYPE_NO_PROXY

extern "C" {
__declspec(dllimport) BOOL WINAPI WinHttpGetIEProxyConfigForCurrentUser(UserProxyConfig* config);
__declspec(dllimport) Internet WINAPI WinHttpOpen(LPCWSTR agent, DWORD accessType, LPCWSTR proxy, LPCWSTR bypass,
                                                  DWORD flags);
__declspec(dllimport) BOOL WINAPI WinHttpGetProxyForUrl(Internet session, LPCWSTR url, AutoProxyOptions* options,
                                                        ProxyInfo* info);
__declspec(dllimport) BOOL WINAPI WinHttpCloseHandle(Internet handle);
}

std::string taken(LPWSTR text) {
    if (!text) return "";
    std::string narrow = platform::narrowed(text);
    GlobalFree(text);
    return narrow;
}

std::string lower(std::string text) {
    for (char& byte : text) byte = static_cast<char>(std::tolower(static_cast<unsigned char>(byte)));
    return text;
}

std::vector<std::string> entries(const std::string& list) {
    std::vector<std::string> found;
    std::string entry;
    for (char byte : list + ";") {
        if (byte == ';' || byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n') {
            if (!entry.empty()) found.push_back(entry);
            entry.clear();
        } else {
            entry += byte;
        }
    }
    return found;
}

// "https://host:port/path" -> "https", "host".
void splitUrl(const std::string& url, std::string& scheme, std::string& host) {
    const std::size_t end = url.find("://");
    scheme = end == std::string::npos ? "http" : lower(url.substr(0, end));
    std::string rest = end == std::string::npos ? url : url.substr(end + 3);
    rest = rest.substr(0, rest.find('/'));
    const std::size_t close = rest.rfind(']');
    const std::size_t colon = rest.rfind(':');
    if (colon != std::string::npos && (close == std::string::npos || colon > close)) rest = rest.substr(0, colon);
    host = lower(rest);
}

// A bypass pattern with "*" wildcards against the host, case-insensitively.
bool matches(const std::string& pattern, const std::string& host) {
    std::size_t p = 0, h = 0, star = std::string::npos, resume = 0;
    while (h < host.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = h;
        } else if (p < pattern.size() && pattern[p] == host[h]) {
            ++p;
            ++h;
        } else if (star != std::string::npos) {
            p = star + 1;
            h = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool bypassed(const std::string& bypassList, const std::string& host) {
    for (std::string entry : entries(lower(bypassList))) {
        if (entry == "<local>") {
            if (host.find('.') == std::string::npos) return true;
            continue;
        }
        const std::size_t scheme = entry.find("://");
        if (scheme != std::string::npos) entry = entry.substr(scheme + 3);
        if (matches(entry, host)) return true;
    }
    return false;
}

// A fixed proxy setting: "host:port" for every scheme, or "http=host:port;https=host:port".
std::string proxyForScheme(const std::string& setting, const std::string& scheme) {
    std::string any;
    for (const std::string& entry : entries(setting)) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string::npos) {
            if (any.empty()) any = entry;
        } else if (lower(entry.substr(0, equals)) == scheme) {
            return entry.substr(equals + 1);
        }
    }
    return any;
}

// The script's (or automatic detection's) proxy for the URL; "DIRECT" when it names none, "" when
// no script could be had or run.
std::string scriptProxy(const std::string& url, const std::string& scriptUrl, bool autoDetect) {
    Internet session = WinHttpOpen(L"Kelvarin", accessNoProxy, nullptr, nullptr, 0);
    if (!session) return "DIRECT";
    const std::wstring script = platform::widened(scriptUrl);
    AutoProxyOptions options{};
    options.flags = scriptUrl.empty() ? autoProxyAutoDetect : autoProxyConfigUrl;
    if (autoDetect && !scriptUrl.empty()) options.flags |= autoProxyAutoDetect;
    options.autoDetectFlags = (options.flags & autoProxyAutoDetect) ? detectByDhcp | detectByDns : 0;
    options.autoConfigUrl = scriptUrl.empty() ? nullptr : script.c_str();
    ProxyInfo info{};
    const std::wstring wideUrl = platform::widened(url);
    const BOOL found = WinHttpGetProxyForUrl(session, wideUrl.c_str(), &options, &info);
    WinHttpCloseHandle(session);
    const std::string proxy = taken(info.proxy);
    taken(info.proxyBypass);
    if (!found) return "";
    if (info.accessType != accessNamedProxy || proxy.empty()) return "DIRECT";
    // A script may name several in turn ("a:1; b:2"): the first is taken.
    const std::vector<std::string> named = entries(proxy);
    return named.empty() ? "DIRECT" : named.front();
}

}  // namespace

namespace platform {

std::string systemProxyFor(const std::string& url) {
    UserProxyConfig config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return "";
    const std::string scriptUrl = taken(config.autoConfigUrl);
    const std::string fixed = taken(config.proxy);
    const std::string bypass = taken(config.proxyBypass);
    std::string scheme;
    std::string host;
    splitUrl(url, scheme, host);
    // Automatic detection is on by default: where it finds no script, the fixed proxy the user
    // set beside it still holds, as browsers take it.
    if (config.autoDetect || !scriptUrl.empty()) {
        const std::string scripted = scriptProxy(url, scriptUrl, config.autoDetect != FALSE);
        if (!scripted.empty() || fixed.empty()) return scripted.empty() ? "DIRECT" : scripted;
    }
    if (fixed.empty()) return "";
    if (bypassed(bypass, host)) return "DIRECT";
    const std::string proxy = proxyForScheme(fixed, scheme);
    return proxy.empty() ? "DIRECT" : proxy;
}

}  // namespace platform
