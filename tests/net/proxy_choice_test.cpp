// Which proxy a connection takes: proxy URLs, NO_PROXY with curl's meaning, and the order of the
// sources.
#include "net/proxy_choice.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

TEST(ProxyChoice, ProxyUrlsReadOrArePassedOver) {
    const struct {
        const char* url;
        bool reads;
        const char* address;
        const char* user;
        const char* password;
    } cases[] = {
        {"http://proxy.example:3128", true, "proxy.example:3128", "", ""},
        {"proxy.example:8080/", true, "proxy.example:8080", "", ""},
        {"HTTP://Proxy.Example", true, "proxy.example:1080", "", ""},
        {"http://a%40b:p%3Ass@127.0.0.1:3128", true, "127.0.0.1:3128", "a@b", "p:ss"},
        {"http://user@[::1]:3128", true, "[::1]:3128", "user", ""},
        {"https://proxy.example:443", false, "", "", ""},
        {"socks4://proxy.example:1080", false, "", "", ""},
        {"socks5://proxy.example:1080", false, "", "", ""},
        {"SOCKS5H://player:pw@proxy.example", true, "proxy.example:1080", "player", "pw"},
        {"http://proxy.example:0", false, "", "", ""},
        {"http://proxy.example:65536", false, "", "", ""},
        {"http://proxy.example:80/path", false, "", "", ""},
        {"http://pro xy:80", false, "", "", ""},
        {"http://%zz@proxy:80", false, "", "", ""},
        {"http://:80", false, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::string why;
        const std::optional<ProxyServer> proxy = readProxyUrl(c.url, why);
        ASSERT_EQ(proxy.has_value(), c.reads) << why;
        if (!proxy) {
            EXPECT_FALSE(why.empty());
            continue;
        }
        EXPECT_EQ(proxy->address(), c.address);
        EXPECT_EQ(proxy->user, c.user);
        EXPECT_EQ(proxy->password, c.password);
    }
}

TEST(ProxyChoice, NoProxyHasCurlsMeaning) {
    const struct {
        const char* noProxy;
        const char* host;
        bool direct;
    } cases[] = {
        {"*", "anything.example", true},
        {"example.com", "example.com", true},
        {"example.com", "cdn.example.com", true},
        {".example.com", "cdn.example.com", true},
        {".example.com", "example.com", true},
        {"example.com", "badexample.com", false},
        {"example.com", "example.com.evil", false},
        {"other, EXAMPLE.com.", "Cdn.Example.Com", true},
        {"other example.com", "example.com", true},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", false},
        {"127.0.0.1", "2130706433", true},
        {"::1", "[::1]", true},
        {"[::1]", "[::1]", true},
        {"0.0.1", "host.0.0.1", false},
        {"", "example.com", false},
        {"*.example.com", "cdn.example.com", false},
        {"a,*", "example.com", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.noProxy) + " / " + c.host);
        EXPECT_EQ(noProxyCovers(c.noProxy, c.host), c.direct);
    }
}

TEST(ProxyChoice, TheFirstSourceThatAppliesDecides) {
    const RequestTarget http{false, "origin.example", 80, "/"};
    const RequestTarget https{true, "origin.example", 443, "/"};
    using Env = std::map<std::string, std::string>;
    const struct {
        const char* name;
        std::string build;
        Env env;
        std::string system;
        const char* forHttp;  // "" for direct
        const char* forHttps;
    } cases[] = {
        {"nothing set", "", {}, "", "", ""},
        {"build setting first", "http://built:1", {{"http_proxy", "http://env:2"}}, "sys:3", "built:1", "built:1"},
        {"build setting direct", "direct", {{"http_proxy", "http://env:2"}}, "", "", ""},
        {"scheme's own variable", "", {{"http_proxy", "h:1"}, {"https_proxy", "s:2"}}, "", "h:1", "s:2"},
        {"upper-case https, never HTTP_PROXY", "", {{"HTTP_PROXY", "h:1"}, {"HTTPS_PROXY", "s:2"}}, "", "", "s:2"},
        {"ALL_PROXY for the rest", "", {{"ALL_PROXY", "a:1"}, {"https_proxy", "s:2"}}, "", "a:1", "s:2"},
        {"NO_PROXY covers", "", {{"all_proxy", "a:1"}, {"NO_PROXY", ".example"}}, "sys:3", "", ""},
        {"unreadable variable passed over", "", {{"http_proxy", "ftp://x:1"}}, "sys:3", "sys:3", "sys:3"},
        {"system's setting", "", {}, "sys:3", "sys:3", "sys:3"},
        {"system says DIRECT", "", {}, "DIRECT", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Env env = c.env;
        const std::string system = c.system;
        const ProxySources sources{c.build,
                                   [&env](const char* name) {
                                       const auto found = env.find(name);
                                       return found == env.end() ? nullptr : found->second.c_str();
                                   },
                                   [&system](const std::string&) { return system; }};
        testsupport::StdoutCapture capture;  // the reason lines of what is passed over
        const ProxyServer forHttp = chooseProxy(http, sources);
        const ProxyServer forHttps = chooseProxy(https, sources);
        const std::string log = capture.text();
        EXPECT_EQ(forHttp.kind == ProxyServer::Kind::Direct ? "" : forHttp.address(), c.forHttp);
        EXPECT_EQ(forHttps.kind == ProxyServer::Kind::Direct ? "" : forHttps.address(), c.forHttps);
        EXPECT_EQ(log.find("x:1"), std::string::npos) << "a proxy URL never reaches the log: " << log;
    }
}
