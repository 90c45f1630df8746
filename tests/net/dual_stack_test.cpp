// Names with addresses of one family or both, from network namespaces whose hosts file gives
// them: the test program runs itself again under `ip netns exec`, which puts the namespace's
// /etc/netns/<name>/hosts in place of /etc/hosts, and the second run does the client's part.
#include "net/http_client.h"
#include "update/package_download.h"
#include "update/update_download.h"
#include "update/version_check.h"

#include "install/digest.h"
#include "tests/support/release_signing.h"
#include "tests/support/script_server.h"
#include "tests/support/test_support.h"
#include "tests/update/signed_releases.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

using testsupport::ScriptServer;
using testsupport::TempDir;
namespace os = testsupport::os;

namespace {

const char* insideVariable = "KELVARIN_INSIDE_NAMESPACE";

bool run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

bool inside() {
    return std::getenv(insideVariable) != nullptr;
}

std::string ownProgram() {
    char path[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : "";
}

// A namespace with the given hosts file and set-up commands (run with "ip -n <name>"); runs this
// program's test `test` in it and hands back its output.
class HostsNamespace {
public:
    HostsNamespace(const std::string& hosts, const std::vector<std::string>& setUp)
        : m_name("kv6-" + std::to_string(getpid())) {
        m_ready = run("ip netns add " + m_name) && run("ip -n " + m_name + " link set lo up") &&
                  run("mkdir -p /etc/netns/" + m_name);
        std::ofstream("/etc/netns/" + m_name + "/hosts") << hosts;
        for (const std::string& command : setUp) m_ready = m_ready && run("ip -n " + m_name + " " + command);
    }
    ~HostsNamespace() {
        run("ip netns del " + m_name);
        run("rm -rf /etc/netns/" + m_name);
    }
    bool ready() const { return m_ready; }

    bool runTest(const std::string& test, std::string& output) const {
        TempDir dir;
        const bool passed = run(std::string(insideVariable) + "=1 ip netns exec " + m_name + " '" + ownProgram() +
                                "' --gtest_filter=" + test + " > '" + dir / "out" + "' 2>&1");
        output = testsupport::readFile(dir / "out");
        return passed;
    }

private:
    std::string m_name;
    bool m_ready = false;
};

}  // namespace

// No IPv4 at all, and the update host's name has only an IPv6 address: the package comes whole.
TEST(DualStack, Ipv6OnlyNetworkDownloadsThePackage) {
    if (inside()) {
        const std::string package(300000, 'k');
        ScriptServer server(0, os::Loopback::Ipv6);
        ASSERT_TRUE(server.isListening());
        server.route("/game/package.zip", testsupport::httpReply(200, package));
        TempDir dir;
        HttpClient client("http://update.kelvarin.test", server.port());
        PackageExpectation expected;
        expected.announced = static_cast<long long>(package.size());
        Digest md5(Digest::Kind::Md5);
        md5.update(package.data(), package.size());
        expected.md5 = md5.finishHex();
        std::atomic<std::uint64_t> received{0};
        const platform::Result outcome = downloadPackage(client, "/game/package.zip", dir / "test.zip", expected, received);
        EXPECT_TRUE(outcome.ok) << outcome.reason;
        EXPECT_EQ(testsupport::readFile(dir / "test.zip"), package);
        return;
    }
    HostsNamespace space("::1 update.kelvarin.test\n", {"addr del 127.0.0.1/8 dev lo"});
    ASSERT_TRUE(space.ready());
    std::string output;
    EXPECT_TRUE(space.runTest("DualStack.Ipv6OnlyNetworkDownloadsThePackage", output)) << output;
    EXPECT_NE(output.find("Connected to [::1]:"), std::string::npos) << output;
    EXPECT_NE(output.find(" (IPv6)\n"), std::string::npos) << output;
}

// No IPv4 at all, and the update host's name has only an IPv6 address: the start-up check, the
// signed record and the package, then the install, as a player's launcher runs them. The keys
// and the package are made outside, where the test's tools run, and handed in by files.
TEST(DualStack, Ipv6OnlyNetworkRunsAWholeSignedUpdate) {
    const char* handed = std::getenv("KELVARIN_SIGNED_FOLDER");
    if (inside()) {
        ASSERT_NE(handed, nullptr);
        const std::string folder = handed;
        const std::string version = testsupport::readFile(folder + "/version");
        ScriptServer server(0, os::Loopback::Ipv6);
        ASSERT_TRUE(server.isListening());
        server.route("/kelvarin/update.php?action=md5&type=win_lite", testsupport::httpReply(200, version));
        server.route("/kelvarin/update.php?action=text", testsupport::httpReply(200, "unsigned text"));
        server.route("/kelvarin/update.php?action=release&type=win_lite",
                     testsupport::httpReply(200, testsupport::readFile(folder + "/record")));
        server.route("/kelvarin/packages/win_lite-" + version + ".zip",
                     testsupport::httpReply(200, testsupport::readFile(folder + "/package.zip")));
        const UpdateServer updateServer{"http://update.kelvarin.test", server.port(), "win_lite",
                                        {testsupport::readFile(folder + "/key")}};
        const UpdatePlaces places{folder + "/data/", folder + "/cache/"};
        const VersionCheckResult check = checkVersion(updateServer, places);
        ASSERT_TRUE(check.updateAvailable && check.release) << check.httpErrorText;
        HttpClient client;
        DownloadProgress progress;
        const UpdatePlan plan = planUpdate(check.versionHash, check.release, updateServer, places);
        const platform::Result outcome = downloadUpdate(plan, updateServer, places, client, progress);
        EXPECT_TRUE(outcome.ok) << outcome.reason;
        return;
    }
    TempDir scratch, folder;
    testsupport::SigningKey key;
    const testsupport::Release release = testsupport::makeRelease(scratch, "offered");
    const std::string record = release.signedBy(key);
    testsupport::writeFile(folder / "version", release.version);
    testsupport::writeFile(folder / "record", record);
    testsupport::writeFile(folder / "package.zip", release.zip);
    testsupport::writeFile(folder / "key", key.rawPublicKey());
    ASSERT_TRUE(run("mkdir -p '" + folder / "data" + "' '" + folder / "cache" + "'"));
    testsupport::ScopedEnv handOver("KELVARIN_SIGNED_FOLDER", folder.path().c_str());

    HostsNamespace space("::1 update.kelvarin.test\n", {"addr del 127.0.0.1/8 dev lo"});
    ASSERT_TRUE(space.ready());
    std::string output;
    EXPECT_TRUE(space.runTest("DualStack.Ipv6OnlyNetworkRunsAWholeSignedUpdate", output)) << output;
    EXPECT_NE(output.find("Connected to [::1]:"), std::string::npos) << output;
    EXPECT_EQ(output.find(" (IPv4)\n"), std::string::npos) << output;
    EXPECT_EQ(testsupport::readFile(folder / "data/release.txt"), record);
    EXPECT_EQ(testsupport::readFile(folder / "data/version.md5"), release.version);
    EXPECT_EQ(testsupport::readFile(folder / ("data/" + testsupport::gameName)), "game of offered");
}

// The name's first address (IPv6) leads into a link that drops every packet: the IPv4 attempt
// starts one stagger later and wins; the log names the order of the attempts.
TEST(DualStack, BlackholedFirstAddressConnectsOverIpv4) {
    if (inside()) {
        ScriptServer server;
        server.route("/v", testsupport::httpReply(200, "4"));
        HttpClient client("http://dual.kelvarin.test", server.port());
        const HttpResponse response = client.sendRequest(HttpRequest("/v"));
        EXPECT_EQ(response.getStatus(), 200);
        return;
    }
    // A link holds 2001:db8::/64, and 2001:db8::99 on it has a hardware address no one has: what
    // is sent there is dropped, so connects to it go unanswered.
    HostsNamespace space("2001:db8::99 dual.kelvarin.test\n127.0.0.1 dual.kelvarin.test\n",
                         {"link add kvhole type veth peer name kvhole1", "link set kvhole up", "link set kvhole1 up",
                          "addr add 2001:db8::1/64 dev kvhole nodad",
                          "neigh add 2001:db8::99 lladdr 02:00:00:00:00:99 dev kvhole"});
    ASSERT_TRUE(space.ready());
    std::string output;
    EXPECT_TRUE(space.runTest("DualStack.BlackholedFirstAddressConnectsOverIpv4", output)) << output;
    const std::size_t connected = output.find("Connected to 127.0.0.1:");
    const std::size_t order = output.find("\treason: connected after ");
    const std::size_t lost = output.find(", tried first: [2001:db8::99]:");
    ASSERT_NE(connected, std::string::npos) << output;
    ASSERT_NE(lost, std::string::npos) << output;
    EXPECT_LT(connected, order);
    EXPECT_NE(output.find(" (no answer yet)\n", lost), std::string::npos) << output;
    // The figure for the notes: the first attempt to the connect.
    RecordProperty("connected_after_ms", std::atoi(output.c_str() + order + std::string("\treason: connected after ").size()));
}
