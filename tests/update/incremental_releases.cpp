/*
 * Builds the fixture once on disk and reads it back for each test that wants it. Making it writes
 * a seeded game tree, publishes it, edits the same tree in place and publishes again, then
 * installs both releases through a local nginx and saves digests of the results. The steps depend
 * on each other: the key precedes publishing, both publishes precede the installs, and a marker
 * file is written last. Loading looks for that marker first, then rebuilds the structures from the
 * saved text files and from paths derived from the folder.
 */
#include "tests/update/incremental_releases.h"

#include "install/digest.h"
#include "tests/server/reference_server.h"
#include "tests/support/test_support.h"
#include "tests/update/update_run.h"
#include "update/update_download.h"

#include <filesystem>
#include <random>
#include <sstream>
#include <unistd.h>

using testsupport::ScopedEnv;
using testsupport::readFile;
using testsupport::writeFile;
namespace fs = std::filesystem;

namespace incremental {

namespace {

// Bytes from a seeded generator: the same every run, incompressible as a real game's data.
std::string seededBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (std::size_t at = 0; at < size; at += 4) {
        const std::uint32_t word = generator();
        // Taking the low byte first makes the bytes independent of the machine's byte order. The
        // inner bound cuts the last word short: size 6 uses four bytes of the first word and two
        // of the second.
        for (std::size_t i = 0; i < 4 && at + i < size; ++i) bytes[at + i] = static_cast<char>(word >> (8 * i));
    }
    return bytes;
}

// File i: 40 to 360 KB, 200 KB on average; every 97th executable.
void writeGameFile(const std::string& tree, int index, std::uint32_t seed) {
    const std::string path = tree + "/" + fileName(index);
    fs::create_directories(fs::path(path).parent_path());
    // The size depends on the index alone, so a new seed changes a file's content but not its
    // length. Index 1 gives 7919 % 320 = 239, hence 279000 bytes.
    writeFile(path, seededBytes(40000 + (index * 7919 % 320) * 1000, seed));
    // Set explicitly so the umask has no say; digestsOf records the mode, so a different one would
    // count as a difference.
    fs::permissions(path, index % 97 == 0 ? fs::perms(0755) : fs::perms(0644));
}

// Decodes base64 by collecting six bits per character and emitting a byte whenever eight are
// there. It stops at the first character outside the alphabet, such as padding or a newline, and
// drops leftover bits: "TQ==" collects 12 bits, emits "M" and discards four.
std::string decodedKey(const std::string& base64) {
    std::string raw;
    int value = 0, bits = 0;
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (char c : base64) {
        const std::size_t at = alphabet.find(c);
        if (at == std::string::npos) break;
        value = value << 6 | static_cast<int>(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            raw += static_cast<char>(value >> bits & 0xff);
        }
    }
    return raw;
}

Release publish(const std::string& root, const std::string& tree, const std::string& keyFile, const std::string& text) {
    Release release;
    release.version = servertest::publishGame(root, tree, packageType, text, keyFile);
    // This path carries no version, so the record is read now, before another publish into the
    // same root can replace it.
    release.record = readFile(root + "/www/kelvarin/packages/" + packageType + "-release.txt");
    release.package = servertest::publishedPackage(root, packageType, release.version);
    return release;
}

// Installs a release whole into a fresh data folder below home, through the server on port;
// the data folder, or "" when the install failed.
std::string installWhole(const std::string& home, const Release& release, unsigned short port,
                         const std::string& publicKey) {
    ScopedEnv data("XDG_DATA_HOME", (home + "/data").c_str());
    ScopedEnv cache("XDG_CACHE_HOME", (home + "/cache").c_str());
    const UpdateServer server{"http://127.0.0.1", port, packageType, {publicKey}};
    HttpClient client;
    DownloadProgress progress;
    testsupport::StdoutCapture quiet;
    // These must stay the same folders that the two environment variables above lead to.
    const UpdatePlaces places{home + "/data/Kelvarin/", home + "/cache/Kelvarin/"};
    std::filesystem::create_directories(places.dataFolder);
    const UpdatePlan plan = wholePackagePlan(release.version, testsupport::verifiedRelease(release.record, server));
    platform::Result outcome = downloadUpdate(plan, server, places, client, progress);
    quiet.text();
    return outcome.ok ? home + "/data/Kelvarin" : std::string();
}

// Digests as lines of "name<TAB>digest".
std::string digestLines(const Digests& digests) {
    std::string text;
    for (const auto& [name, digest] : digests) text += name + "\t" + digest + "\n";
    return text;
}

// Reverses digestLines. The split is at the first tab, so the space between hash and mode stays in
// the value; a line without a tab is skipped.
Digests parseDigestLines(const std::string& text) {
    Digests digests;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos) digests[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return digests;
}

// The package path is not saved, because loadRelease derives it again from the version.
void saveRelease(const std::string& folder, const std::string& name, const Release& release) {
    writeFile(folder + "/" + name + ".version", release.version);
    writeFile(folder + "/" + name + ".record", release.record);
}

Release loadRelease(const std::string& folder, const std::string& name) {
    Release release;
    release.version = readFile(folder + "/" + name + ".version");
    release.record = readFile(folder + "/" + name + ".record");
    release.package = servertest::publishedPackage(folder + "/server", packageType, release.version);
    return release;
}

const char* const readyMark = "/ready";

}  // namespace

// Index 97 gives "data7/file97.exe". The name follows from the index alone, so writing an index
// again replaces that file. The .exe test must match the mode test in writeGameFile.
std::string fileName(int index) {
    return "data" + std::to_string(index % 10) + "/file" + std::to_string(index) + (index % 97 == 0 ? ".exe" : ".bin");
}

// Names are relative to root, so installs in different places can be compared. A folder's own mode
// is not recorded. A missing root throws.
Digests digestsOf(const std::string& root) {
    Digests seen;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().lexically_relative(root).string();
        if (it->is_directory()) {
            seen[name] = "dir";
            continue;
        }
        const auto mode = static_cast<unsigned>(fs::status(it->path()).permissions() & fs::perms::mask);
        // The mode is written in decimal: 0644 appears as 420.
        seen[name] = hexDigest(Digest::Kind::Sha256, readFile(it->path().string())) + " " + std::to_string(mode);
    }
    return seen;
}

std::unique_ptr<testsupport::ServerProcess> startNginx(const std::string& dir, const std::string& root,
                                                       unsigned short port) {
    fs::create_directories(dir + "/tmp");
    // Each path nginx writes to is placed below dir, so no system folder is needed. As root, the
    // workers must stay root too, or they would run as an unprivileged user that may be unable to
    // read the served files. "daemon off" keeps nginx in the foreground as the process that was
    // started. Pass absolute paths, since nginx resolves relative ones against its prefix.
    const std::string config =
        std::string(geteuid() == 0 ? "user root;\n" : "") + "daemon off;\nworker_processes 1;\npid " + dir +
        "/nginx.pid;\nerror_log " + dir + "/error.log;\nevents { worker_connections 64; }\nhttp {\n" +
        "  log_format sent '$status $bytes_sent';\n  access_log " + dir + "/access.log sent;\n" +
        "  client_body_temp_path " + dir + "/tmp;\n  proxy_temp_path " + dir + "/tmp;\n  fastcgi_temp_path " + dir +
        "/tmp;\n  uwsgi_temp_path " + dir + "/tmp;\n  scgi_temp_path " + dir + "/tmp;\n" +
        "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    root " + root + ";\n  }\n}\n";
    writeFile(dir + "/nginx.conf", config);
    auto server = std::make_unique<testsupport::ServerProcess>(
        std::vector<std::string>{"nginx", "-p", dir, "-e", dir + "/error.log", "-c", dir + "/nginx.conf"},
        dir + "/nginx.log");
    // Waits up to 10 seconds for the port; on a timeout the caller gets null and the process
    // object is destroyed here.
    if (!testsupport::waitForLoopbackPort(port, 10000)) return nullptr;
    return server;
}

std::string makeIncrementalReleases(const std::string& folder) {
    fs::create_directories(folder);
    const std::string keyFile = folder + "/release.key";
    const std::string publicKey = decodedKey(servertest::makeReleaseKey(keyFile));
    // The length check also catches a failed key generation, whose text would not decode to 32
    // bytes.
    if (publicKey.size() != 32) return "server/keygen gave no public key";

    const std::string tree = folder + "/game";
    for (int index = 0; index < fileCount; ++index) writeGameFile(tree, index, static_cast<std::uint32_t>(index));
    const Release v1 = publish(folder + "/server", tree, keyFile, "VERSION 1");
    if (v1.version.empty()) return "server/publish failed on version 1";
    // Version 2: every 20th file new content (50 of 1,000), and 3 files more.
    for (int index = 0; index < fileCount; index += fileCount / changedCount) {
        // The offset keeps these seeds apart from those of version 1, which end at 999. Name, size
        // and mode stay the same, so only content differs. Of the changed files, only index 0 is
        // an executable.
        writeGameFile(tree, index, static_cast<std::uint32_t>(index + 100000));
    }
    for (int index = fileCount; index < fileCount + addedCount; ++index) {
        writeGameFile(tree, index, static_cast<std::uint32_t>(index));
    }
    const Release v2 = publish(folder + "/server", tree, keyFile, "VERSION 2");
    if (v2.version.empty()) return "server/publish failed on version 2";

    const unsigned short port = testsupport::freeLoopbackPort();
    // The server must outlive both installs below; it is held until this function returns.
    auto nginx = startNginx(folder + "/nginx", folder + "/server/www", port);
    if (!nginx) return "nginx did not start: " + readFile(folder + "/nginx/error.log");
    const std::string installedV1 = installWhole(folder + "/v1", v1, port, publicKey);
    const std::string freshV2 = installWhole(folder + "/v2", v2, port, publicKey);
    if (installedV1.empty() || freshV2.empty()) return "a whole install from nginx failed";
    writeFile(folder + "/v1.digests", digestLines(digestsOf(installedV1)));
    writeFile(folder + "/v2.digests", digestLines(digestsOf(freshV2)));
    // Only the digests of this install are needed later, while the version 1 install stays as the
    // folder to copy from.
    fs::remove_all(folder + "/v2");

    writeFile(folder + "/public.key", publicKey);
    saveRelease(folder, "v1", v1);
    saveRelease(folder, "v2", v2);
    // Must remain the last write: a run that failed earlier leaves no marker, and loading then
    // refuses the folder.
    writeFile(folder + readyMark, "");
    return "";
}

// On false, releases is left untouched. Beyond the marker, the individual files are not checked.
bool loadIncrementalReleases(const std::string& folder, Releases& releases) {
    if (!testsupport::fileExists(folder + readyMark)) return false;
    releases.publicKey = readFile(folder + "/public.key");
    releases.v1 = loadRelease(folder, "v1");
    releases.v2 = loadRelease(folder, "v2");
    releases.serverRoot = folder + "/server/www";
    // The tree was edited in place, so it now holds version 2.
    releases.v2Tree = folder + "/game";
    releases.installedV1 = folder + "/v1/data/Kelvarin";
    releases.v1Game = parseDigestLines(readFile(folder + "/v1.digests"));
    releases.freshV2Game = parseDigestLines(readFile(folder + "/v2.digests"));
    return true;
}

}  // namespace incremental
