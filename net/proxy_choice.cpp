/*
 * Decides which proxy a connection uses and reads the texts that name one. chooseProxy asks the
 * sources in turn: a ProxyServer ends the search, even one of kind Direct, while nullopt passes
 * the question to the next source. A proxy URL from any source goes through proxyFrom to
 * readProxyUrl, so the same syntax holds for each. The NO_PROXY list is consulted only within the
 * environment step and has no say over the build setting. Nothing is remembered between calls.
 */
#include "net/proxy_choice.h"

#include "build_settings.h"
#include "net/host_address.h"
#include "net/http_request.h"
#include "platform/result.h"
#include "platform/system_proxy.h"

#include <cstdlib>
#include <vector>

namespace {

int hexValue(char byte) {
    if (byte >= '0' && byte <= '9') return byte - '0';
    if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
    if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
    return -1;
}

// Percent-decoding of a user or password; nullopt for a "%" not followed by two hex digits.
std::optional<std::string> percentDecoded(const std::string& text) {
    std::string decoded;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '%') {
            decoded += text[at];
            continue;
        }
        // The length test comes first, so both digits exist before they are read. "%41" gives 4 *
        // 16 + 1 = 65, the letter "A"; "%4" at the end gives nullopt.
        if (at + 2 >= text.size() || hexValue(text[at + 1]) < 0 || hexValue(text[at + 2]) < 0) return std::nullopt;
        decoded += static_cast<char>(hexValue(text[at + 1]) * 16 + hexValue(text[at + 2]));
        at += 2;
    }
    return decoded;
}

// The digit and length checks come before std::stoul, which throws on text without a number or out
// of range. Five digits reach at most 99999, so "65536" is left to the range check, and "00080"
// reads as 80.
std::optional<unsigned short> portOf(const std::string& text) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const unsigned long port = std::stoul(text);
    if (port == 0 || port > 65535) return std::nullopt;
    return static_cast<unsigned short>(port);
}

// Splits "host[:port]" (an IPv6 host in brackets) into the proxy's host and port.
bool readHostAndPort(const std::string& text, ProxyServer& proxy, std::string& why) {
    const std::size_t close = text.rfind(']');
    const std::size_t colon = text.rfind(':');
    // A colon counts as the port's only after the closing bracket. In "[::1]:3128" the bracket is
    // at 4 and the last colon at 5, so the port is 3128; in "[::1]" the last colon is at 2 and
    // belongs to the address. Without a port, proxy.port keeps the value the caller put there.
    const bool hasPort = colon != std::string::npos && (close == std::string::npos || colon > close);
    proxy.host = toLower(hasPort ? text.substr(0, colon) : text);
    if (hasPort) {
        const std::optional<unsigned short> port = portOf(text.substr(colon + 1));
        if (!port) return why = "its port does not read", false;
        proxy.port = *port;
    }
    if (readHost(proxy.host).kind == HostAddress::Kind::Refused) return why = "its host does not read", false;
    return true;
}

std::string trimmed(const std::string& text) {
    const std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

bool isAddress(const std::string& host) {
    const HostAddress::Kind kind = readHost(host).kind;
    return kind == HostAddress::Kind::Address || kind == HostAddress::Kind::Ipv6Address;
}

// One NO_PROXY entry against the host (both lower case, without a trailing dot).
bool entryCovers(std::string entry, const std::string& host) {
    if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    // Two separators in a row, as in "a, b", produce an empty entry. It must leave here, because
    // front() below needs at least one character.
    if (entry.empty()) return false;
    // An IPv6 entry may be written bare or in brackets; the target's host has them.
    if (entry.front() != '[' && entry.find(':') != std::string::npos) entry = "[" + entry + "]";
    // As soon as one side is an address, the parsed values are compared and the suffix rule is
    // never reached, so an address is not matched by its last digits.
    if (isAddress(host) || isAddress(entry)) {
        const HostAddress a = readHost(entry);
        const HostAddress b = readHost(host);
        return a.kind == b.kind && a.address == b.address && a.ipv6 == b.ipv6;
    }
    return host == entry || (host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
                             host[host.size() - entry.size() - 1] == '.');
}

std::string withoutTrailingDot(std::string host) {
    if (host.size() > 1 && host.back() == '.') host.pop_back();
    return host;
}

// A proxy URL from a source, or nothing (with a reason line) when it does not read.
std::optional<ProxyServer> proxyFrom(const std::string& source, const std::string& url) {
    std::string why;
    std::optional<ProxyServer> proxy = readProxyUrl(url, why);
    // The URL may hold a password: the reason names the source, not the value.
    if (!proxy) platform::printReason(platform::failure("the proxy of " + source + " is passed over: " + why));
    return proxy;
}

// A variable set to an empty string counts as unset. name is written only on a hit, so it always
// belongs to the last value found.
const char* firstSet(const ProxySources& sources, std::initializer_list<const char*> names, const char*& name) {
    for (const char* candidate : names) {
        const char* value = sources.environment(candidate);
        if (value && *value) {
            name = candidate;
            return value;
        }
    }
    return nullptr;
}

std::optional<ProxyServer> fromEnvironment(const RequestTarget& target, const ProxySources& sources) {
    const char* name = nullptr;
    const char* noProxy = firstSet(sources, {"no_proxy", "NO_PROXY"}, name);
    // A covered host gets a Direct proxy rather than nullopt, which also keeps chooseProxy from
    // asking the system's settings.
    if (noProxy && noProxyCovers(noProxy, target.host)) return ProxyServer{};
    const char* value = target.tls ? firstSet(sources, {"https_proxy", "HTTPS_PROXY"}, name)
                                   : firstSet(sources, {"http_proxy"}, name);
    if (!value) value = firstSet(sources, {"all_proxy", "ALL_PROXY"}, name);
    if (!value) return std::nullopt;
    // A variable that does not read is passed over: the connection goes as if it were unset.
    return proxyFrom(name, value);
}

}  // namespace

std::string ProxyServer::address() const {
    return host + ":" + std::to_string(port);
}

std::optional<ProxyServer> readProxyUrl(const std::string& url, std::string& why) {
    for (char byte : url) {
        // Compared as unsigned, so bytes from 0x80 up are not taken for negative numbers and pass.
        if (static_cast<unsigned char>(byte) <= ' ' || byte == 0x7f) return why = "it holds a space or a control byte", std::nullopt;
    }
    ProxyServer proxy;
    proxy.kind = ProxyServer::Kind::Http;
    std::string rest = url;
    const std::size_t schemeEnd = rest.find("://");
    if (schemeEnd != std::string::npos) {
        const std::string scheme = toLower(rest.substr(0, schemeEnd));
        // socks5h: the proxy resolves the name. socks5 (resolved here) and the others are not spoken.
        if (scheme == "socks5h") {
            proxy.kind = ProxyServer::Kind::Socks5;
        } else if (scheme != "http") {
            return why = "the scheme \"" + scheme + "\" is not spoken", std::nullopt;
        }
        rest = rest.substr(schemeEnd + 3);
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    // Checked after one closing "/" is dropped: "proxy:3128/" passes, "proxy:3128/x" does not. A
    // "/" inside a password must therefore be written as "%2F".
    if (rest.find('/') != std::string::npos) return why = "it has a path", std::nullopt;
    // The last "@" ends the credentials and the first ":" splits them, so "u:p@s:s@proxy" gives
    // user "u", password "p@s:s" and host "proxy". Splitting comes before decoding, so a "%3A" in
    // the user name is not taken for the separator.
    const std::size_t at = rest.rfind('@');
    if (at != std::string::npos) {
        const std::string userInfo = rest.substr(0, at);
        const std::size_t colon = userInfo.find(':');
        const auto user = percentDecoded(userInfo.substr(0, colon));
        const auto password = percentDecoded(colon == std::string::npos ? "" : userInfo.substr(colon + 1));
        if (!user || !password) return why = "its credentials do not read", std::nullopt;
        proxy.user = *user;
        proxy.password = *password;
        rest = rest.substr(at + 1);
    }
    // Set before the host is read, since readHostAndPort overwrites it only when a port is
    // written.
    proxy.port = 1080;
    if (!readHostAndPort(rest, proxy, why)) return std::nullopt;
    return proxy;
}

bool noProxyCovers(const std::string& noProxy, const std::string& host) {
    if (trimmed(noProxy) == "*") return true;
    const std::string target = withoutTrailingDot(toLower(host));
    std::string entry;
    // Runs one step past the end, where a made-up comma closes the last entry; otherwise
    // "a.com,b.com" would never test "b.com".
    for (std::size_t at = 0; at <= noProxy.size(); ++at) {
        const char byte = at < noProxy.size() ? noProxy[at] : ',';
        if (byte != ',' && byte != ' ' && byte != '\t') {
            entry += byte;
            continue;
        }
        if (entryCovers(withoutTrailingDot(toLower(entry)), target)) return true;
        entry.clear();
    }
    return false;
}

ProxySources defaultProxySources() {
    return {KELVARIN_PROXY, [](const char* name) { return std::getenv(name); },
            [](const std::string& url) { return platform::systemProxyFor(url); }};
}

ProxyServer chooseProxy(const RequestTarget& target, const ProxySources& sources) {
    if (!sources.buildSetting.empty()) {
        if (toLower(sources.buildSetting) == "direct") return ProxyServer{};
        // A setting that does not read falls through to the environment instead of ending the
        // search.
        if (std::optional<ProxyServer> proxy = proxyFrom("KELVARIN_PROXY", sources.buildSetting)) return *proxy;
    }
    // Either function may be left empty to skip its source; calling an empty std::function would
    // throw.
    if (sources.environment) {
        if (std::optional<ProxyServer> proxy = fromEnvironment(target, sources)) return *proxy;
    }
    if (sources.system) {
        const std::string setting = sources.system(urlOf(target));
        if (toLower(setting) == "direct") return ProxyServer{};
        if (!setting.empty()) {
            if (std::optional<ProxyServer> proxy = proxyFrom("the system's settings", setting)) return *proxy;
        }
    }
    return ProxyServer{};
}
