// Which proxy, if any, a connection goes through. The first source that applies decides:
// 1. the KELVARIN_PROXY build setting (a proxy URL, or "direct");
// 2. the environment: https_proxy or HTTPS_PROXY for https targets, http_proxy for http ones
//    (lower case only, as curl: HTTP_PROXY can be set by a CGI request's "Proxy:" header), then
//    ALL_PROXY or all_proxy; NO_PROXY or no_proxy lists the hosts that go direct;
// 3. the system's user settings (on Windows WinHTTP's; none elsewhere);
// 4. direct.
// A proxy URL, or a NO_PROXY entry, that does not read is passed over with a reason line.
#pragma once

#include "net/request_target.h"

#include <functional>
#include <optional>
#include <string>

struct ProxyServer {
    enum class Kind { Direct, Http, Socks5 };
    Kind kind = Kind::Direct;
    std::string host;  // as a URL writes it: a name, an IPv4 address, an IPv6 one in brackets
    unsigned short port = 0;
    std::string user;      // percent-decoded; empty: no credentials
    std::string password;  // percent-decoded

    // "host:port", as the log names the proxy (never the credentials).
    std::string address() const;
};

// Reads a proxy URL: "[http://|socks5h://][user[:password]@]host[:port][/]", port 1080 when
// none is written (curl's default); socks5h is SOCKS5 with the name resolved by the proxy.
// nullopt, with why set, for anything else: another scheme (https://, socks5:// and socks4
// proxies are not spoken), a host that readHost refuses, a bad port, a path.
std::optional<ProxyServer> readProxyUrl(const std::string& url, std::string& why);

// Whether host goes direct by a NO_PROXY value, with curl's meaning: "*" alone covers every
// host; otherwise entries split by commas or spaces, each a name covering itself and every
// name below it (a leading "." is the same entry), or an address covering that address; case
// does not count, one trailing "." on a name neither.
bool noProxyCovers(const std::string& noProxy, const std::string& host);

// What the choice reads: the build setting, the environment, and the system's setting for a
// URL (empty: none; "DIRECT"; or a proxy URL).
struct ProxySources {
    std::string buildSetting;
    std::function<const char*(const char*)> environment;
    std::function<std::string(const std::string& url)> system;
};
// The build setting, the process's environment and the platform's user settings.
ProxySources defaultProxySources();

// The proxy for a target by the sources, in the order at the top of this file.
ProxyServer chooseProxy(const RequestTarget& target, const ProxySources& sources);
