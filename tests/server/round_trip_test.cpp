// Publisher, update server and launcher core together: a published game folder arrives in a
// fresh data folder exactly as it was, permission bits included, and a newer publish is offered
// and installed over it; from update.php (PHP's built-in server) and from the publisher's static
// copy alone (nginx with the static site, no PHP).
#include "install/data_folder.h"
#include "launcher/launcher_session.h"
#include "launcher/update_worker.h"
#include "launcher/version_checks.h"
#include "platform/folder_lock.h"
#include "tests/server/game_tree.h"
#include "tests/server/reference_server.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

using namespace testsupport;
using namespace servertest;

namespace {

std::string binaryBlock(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(seed >> 16);
    }
    return bytes;
}

TreeEntry file(const std::string& bytes, unsigned mode) { return {false, mode, bytes}; }
TreeEntry folder() { return {true, 0, ""}; }

Tree firstVersion() {
    return {
        {"Kelvarin Lite.exe", file(binaryBlock(300000, 1), 0755)},
        {"readme.txt", file("Kelvarin Lite\r\nversion one\n", 0644)},
        {"empty.dat", file("", 0644)},
        {"config", folder()},
        {"config/private.cfg", file("owner only", 0600)},
        {"data", folder()},
        {"data/levels", folder()},
        {"data/levels/level 1.map", file(binaryBlock(70000, 2), 0644)},
        {"data/tools", folder()},
        {"data/tools/run.sh", file("#!/bin/sh\nexit 0\n", 0750)},
        {"saves", folder()},
    };
}

class PublishAndUpdate : public ::testing::TestWithParam<ReferenceServer::Kind> {
protected:
    TempDir work;
    const std::string root = work / "server";
    const std::string game = work / "game";
    ScopedEnv dataHome{"XDG_DATA_HOME", (work / "appdata").c_str()};
    ScopedEnv tempHome{"TMPDIR", (work / "tmp").c_str()};
    ScopedEnv cacheHome{"XDG_CACHE_HOME", (work / "cache").c_str()};
    std::unique_ptr<ReferenceServer> server;
    LauncherSession state;

    void SetUp() override {
        std::filesystem::create_directories(work / "appdata");
        std::filesystem::create_directories(work / "tmp");
    }

    // Publishes tree as the win_lite package; the new version lands in version.
    void publish(const Tree& tree, const std::string& text, std::string& version) {
        std::filesystem::remove_all(game);
        writeTree(game, tree);
        version = publishGame(root, game, "win_lite", text);
        ASSERT_EQ(version.size(), 32u) << "the publisher failed";
        if (!server) {
            server = std::make_unique<ReferenceServer>(GetParam(), root);
            ASSERT_NE(server->port(), 0) << "the update server did not start";
            state.updateServerUrl = "http://127.0.0.1";
            state.updateServerPort = server->port();
        }
    }

    // What UPDATE NOW does, run to its end on this thread, and its outcome applied as the
    // frame loop applies it.
    void download() {
        state.download.reset();
        finishDownload(state, runUpdateDownload(updateJobFor(state), state.download));
        ASSERT_EQ(state.phase(), Phase::Success) << state.errorText << state.failMessage;
    }

    std::string dataFolder() const { return work / "appdata/Kelvarin"; }
};

TEST_P(PublishAndUpdate, FirstUpdateReproducesThePublishedFolder) {
    std::string version;
    ASSERT_NO_FATAL_FAILURE(publish(firstVersion(), "FIRST RELEASE#OF THE GAME", version));

    retryHttp(state);
    EXPECT_TRUE(state.updateAvailable);
    EXPECT_EQ(state.httpErrorText, "");
    EXPECT_EQ(state.versionHash, version);
    EXPECT_EQ(state.updateText, "FIRST RELEASE#OF THE GAME");

    ASSERT_NO_FATAL_FAILURE(download());
    const std::string package = readFile(publishedPackage(root, "win_lite", version));
    EXPECT_EQ(state.download.packageSize.load(), static_cast<std::int32_t>(package.size()));
    EXPECT_EQ(readFile(work / "cache/Kelvarin/test.zip"), package);
    EXPECT_EQ(readFile(dataFolder() + "/version.md5"), version);
    // The launcher's own files beside the game: the version record and the update lock.
    EXPECT_EQ(treeDifferences(firstVersion(), readTree(dataFolder(), {"version.md5", platform::folderLockName})), "");

    retryHttp(state);
    EXPECT_FALSE(state.updateAvailable) << "the installed version is offered again";
    EXPECT_EQ(state.versionHash, version);
}

TEST_P(PublishAndUpdate, NewerPublishIsOfferedAndInstalledOverTheOldOne) {
    std::string first, second;
    ASSERT_NO_FATAL_FAILURE(publish(firstVersion(), "FIRST", first));
    retryHttp(state);
    ASSERT_NO_FATAL_FAILURE(download());

    Tree newer = firstVersion();
    newer["Kelvarin Lite.exe"] = file(binaryBlock(310000, 3), 0755);
    newer["data/tools/run.sh"].mode = 0700;
    newer["data/levels/level 2.map"] = file(binaryBlock(5000, 4), 0644);
    newer.erase("readme.txt");
    ASSERT_NO_FATAL_FAILURE(publish(newer, "SECOND#FASTER LOADING", second));
    ASSERT_NE(second, first);

    retryHttp(state);
    EXPECT_TRUE(state.updateAvailable);
    EXPECT_EQ(state.versionHash, second);
    EXPECT_EQ(state.updateText, "SECOND#FASTER LOADING");

    ASSERT_NO_FATAL_FAILURE(download());
    // The launcher never deletes: the file the new version dropped stays as it was.
    Tree expected = newer;
    expected["readme.txt"] = firstVersion()["readme.txt"];
    EXPECT_EQ(treeDifferences(expected, readTree(dataFolder(), {"version.md5", platform::folderLockName})), "");
    EXPECT_EQ(readFile(dataFolder() + "/version.md5"), second);

    retryHttp(state);
    EXPECT_FALSE(state.updateAvailable);
}

INSTANTIATE_TEST_SUITE_P(Servers, PublishAndUpdate,
                         ::testing::Values(ReferenceServer::Kind::PhpBuiltin, ReferenceServer::Kind::NginxStatic),
                         [](const ::testing::TestParamInfo<ReferenceServer::Kind>& info) {
                             return info.param == ReferenceServer::Kind::PhpBuiltin ? "UpdatePhp" : "StaticFiles";
                         });

}  // namespace
