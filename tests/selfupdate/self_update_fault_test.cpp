// The self-update cut short: killed (SIGKILL) at every step of a run, in the middle of its
// download and at the first start of the new version; and its renames denied for a while (an
// antivirus, a handle without share-delete) and for good. Whatever happened, the pointer names
// one whole version, and the next run finishes the update.
#include "selfupdate/version_pointer.h"
#include "tests/selfupdate/launcher_install.h"
#include "tests/server/reference_server.h"
#include "tests/support/script_server.h"
#include "tests/support/shell_command.h"
#include "tests/support/small_disk.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace testsupport;
using namespace selfupdatetest;
namespace fs = std::filesystem;

namespace {

// Fixture in which a test has a work folder, a signing key and a server that offers nextVersion
// signed with that key. A test installs installedVersion into a prefix of its own, disturbs an
// update run there, then checks the outcome twice: expectOneWholeVersion looks at what the
// disturbance left, and expectNextRunFinishes runs the child once more. The order matters, as the
// second run may repair what the first check is meant to catch.
class SelfUpdateFaults : public ::testing::Test {
protected:
    TempDir work;
    const std::string root = work / "server";
    // Members are built in the order they are declared, so work must stay above root and k1, which
    // take their paths from it.
    ReleaseKey k1 = makeKey(work / "keys/k1.pem");
    std::unique_ptr<servertest::ReferenceServer> server;

    void SetUp() override {
        ASSERT_FALSE(k1.publicKey.empty()) << "server/keygen failed";
        ASSERT_FALSE(publishLauncher(root, work / "launcher", builtProgram("kelvarin-launcher-e2e-next"), nextVersion,
                                     k1.publicKey, {k1})
                         .empty());
        // Started after publishLauncher has filled root, so the first query already finds a
        // release.
        server = std::make_unique<servertest::ReferenceServer>(servertest::ReferenceServer::Kind::PhpBuiltin, root);
        ASSERT_NE(server->port(), 0);
        fs::create_directories(work / "appdata");
    }

    // Checks with EXPECT because ASSERT needs a function returning void; a failed install is
    // reported, but the test goes on with the prefix.
    std::string install(const std::string& name) {
        const std::string prefix = work / name;
        EXPECT_TRUE(installFromTarball(prefix, builtProgram("kelvarin-launcher-e2e"), k1.publicKey));
        return prefix;
    }

    // The arguments follow the order the child's main reads them in. An empty killStep is left out
    // altogether, and the child then runs to its end. The port is a parameter so that a test can
    // put another server in place of the fixture's. The step goes in unquoted and must stay a
    // plain word.
    std::string childCommand(const std::string& prefix, unsigned short port, const std::string& killStep = "") {
        return "XDG_DATA_HOME=" + shellQuoted(work / "appdata") + " " +
               shellQuoted(builtProgram("kelvarin-self-update-child")) + " " + shellQuoted(versionsRoot(prefix)) + " " +
               installedVersion + " " + std::to_string(port) + " " + shellQuoted(k1.publicKey) + " " +
               shellQuoted(prefix + "/cache/") + (killStep.empty() ? "" : " " + killStep);
    }

    CommandResult runChild(const std::string& prefix, const std::string& killStep = "",
                           const std::string& environment = "") {
        // The environment stands in front of the command, so a preloaded library reaches the child
        // and not the shell that starts it. Tests search the log in output, hence stderr is joined
        // to it.
        return runCommand(environment + " " + childCommand(prefix, server->port(), killStep) + " 2>&1");
    }

    // The pointer names a version whose program is whole (the installed build or the next
    // one); a new active version keeps the one before it, whole too.
    void expectOneWholeVersion(const std::string& prefix, const std::string& when) {
        // Hides the fixture's root, which is the server's folder; the lambda below needs the
        // versions root of this prefix.
        const std::string root = versionsRoot(prefix);
        // The namespace has to be spelled out: the member of the same name hides the free
        // function.
        selfupdatetest::expectOneWholeVersion(
            root, [&](const std::string& version) { return versionProgram(root, version); },
            readFile(builtProgram("kelvarin-launcher-e2e")), readFile(builtProgram("kelvarin-launcher-e2e-next")), when);
    }

    // The next run ends the update: the next version active, nothing else left under versions/.
    void expectNextRunFinishes(const std::string& prefix, const std::string& when) {
        // Neither kill step nor extra environment: this run meets the fixture's server
        // undisturbed.
        CommandResult again = runChild(prefix);
        EXPECT_EQ(again.status, 0) << when << "\n" << again.output;
        std::optional<VersionPointer> pointer = readVersionPointer(versionsRoot(prefix));
        // Leaves only this helper when it fails; the calling test continues.
        ASSERT_TRUE(pointer) << when;
        EXPECT_EQ(pointer->active, nextVersion) << when << "\n" << again.output;
        expectOneWholeVersion(prefix, when + ", then run again");
        std::set<std::string> versions;
        for (const auto& entry : fs::directory_iterator(versionsRoot(prefix) + "versions")) {
            versions.insert(entry.path().filename().string());
        }
        // Compares the whole set, so a half-made folder left by the cut run fails here as much as
        // a missing version does.
        EXPECT_EQ(versions, (std::set<std::string>{installedVersion, nextVersion})) << when;
    }
};

// Starts the command without waiting for it, so the test can watch the files and choose when to
// kill.
pid_t spawnShell(const std::string& command) {
    const pid_t pid = fork();
    if (pid == 0) {
        // A process group of its own, numbered like the shell's pid, lets killAndReap reach
        // whatever the shell starts without hitting the test itself.
        setpgid(0, 0);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit skips the exit handlers and stream buffers copied
        // from the test process, which would otherwise run or print twice.
        _exit(127);
    }
    return pid;
}

constexpr int stepDeadlineMs = 60000;

void killAndReap(pid_t pid) {
    // A negative pid addresses the whole group; killing the shell alone could leave the updater
    // running and writing during the checks.
    kill(-pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

}  // namespace

TEST_F(SelfUpdateFaults, KilledAtEveryStepTheNextStartRunsOneWholeVersion) {
    // Each name must be one the run reports through SelfUpdateJob::reached. A name it never
    // reports would let the child finish normally, and the status check below would fail.
    for (const std::string step : {"locked", "judged", "fetched", "unpacked", "recorded", "placed", "qualified",
                                   "switched", "done"}) {
        const std::string prefix = install("kill-" + step);
        CommandResult killed = runChild(prefix, step);
        // A shell reports death by a signal as 128 plus its number: 128 + 9 = 137.
        EXPECT_EQ(killed.status, 128 + SIGKILL) << step << "\n" << killed.output;
        expectOneWholeVersion(prefix, "killed at " + step);
        expectNextRunFinishes(prefix, "killed at " + step);
    }
}

TEST_F(SelfUpdateFaults, KilledInTheMiddleOfTheDownload) {
    const std::string prefix = install("kill-download");
    const std::string record = readFile(root + "/www/kelvarin/packages/" + launcherType + "-release.txt");
    // The leading newline ties the match to the start of a line, and 6 is the length of "\nfile=".
    // With the newline at 40 the value starts at 46 and runs to the next newline.
    const std::size_t fileAt = record.find("\nfile=") + 6;
    const std::string packagePath = record.substr(fileAt, record.find('\n', fileAt) - fileAt);
    const std::string package = readFile(root + "/www" + packagePath);
    ScriptServer held;
    held.route("/kelvarin/update.php?action=release&type=" + launcherType, httpReply(200, record));
    const std::string half = package.substr(0, package.size() / 2);
    // Content-Length promises the whole package while only half is sent, so the child is still
    // waiting for the rest when it is killed.
    held.route(packagePath, heldReply("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(package.size()) +
                                          "\r\nETag: \"v1\"\r\n\r\n" + half,
                                      ""));
    const pid_t child = spawnShell(childCommand(prefix, held.port()));
    const std::string part = prefix + "/cache/kelvarin-launcher-update.zip.part";
    // Well into the transfer: the part holds bytes the C library has written out (it buffers the rest).
    EXPECT_TRUE(waitUntil([&] { return fs::exists(part) && fs::file_size(part) >= half.size() / 2; }, stepDeadlineMs));
    killAndReap(child);
    held.release();
    expectOneWholeVersion(prefix, "killed while downloading");
    expectNextRunFinishes(prefix, "killed while downloading");
}

TEST_F(SelfUpdateFaults, KilledAtTheFirstStartsOfTheNewVersion) {
    const std::string prefix = install("kill-first-start");
    ASSERT_EQ(runChild(prefix).status, 0);
    for (unsigned start = 1; start <= 3; ++start) {
        // Without a display the version cannot open its window: killed or failing, it never
        // reaches its first frame.
        const pid_t starter = spawnShell("env -u DISPLAY KELVARIN_TEST_UPDATE_PORT=1 " +
                                         shellQuoted(prefix + "/bin/kelvarin-launcher") + " >/dev/null 2>&1");
        EXPECT_TRUE(waitUntil([&] {
            std::optional<VersionPointer> pointer = readVersionPointer(versionsRoot(prefix));
            // Starts 1 and 2 are seen as failedStarts 1 and 2. Start 3 puts installedVersion back,
            // which the second half accepts, since the count need not reach 3 then.
            return pointer && (pointer->failedStarts == start || pointer->active == installedVersion);
        }, stepDeadlineMs)) << start;
        killAndReap(starter);
        expectOneWholeVersion(prefix, "killed at start " + std::to_string(start));
    }
    // The third start rolled back: the installed version runs, the next one is remembered.
    std::optional<VersionPointer> pointer = readVersionPointer(versionsRoot(prefix));
    ASSERT_TRUE(pointer);
    EXPECT_EQ(pointer->active, installedVersion);
    EXPECT_EQ(pointer->refusedVersion, nextVersion);
}

TEST_F(SelfUpdateFaults, RenamesDeniedForAWhileAreRetried) {
    const std::string preload = "LD_PRELOAD=" + shellQuoted(builtProgram("kelvarin-deny-rename.so")) + " KELVARIN_DENY_RENAMES=5";
    // std::string is spelled out for the second target because both list elements must have one
    // type.
    for (const std::string& target : {"versions/" + nextVersion, std::string("kelvarin-launcher/active")}) {
        // The length stands in for the target, whose slash would make a nested folder. The lengths
        // must differ: 24 for the pointer, 14 for a version such as 1.2.3.
        const std::string prefix = install("deny-" + std::to_string(target.size()));
        CommandResult run = runChild(prefix, "", preload + " KELVARIN_DENY_RENAME_TO=" + shellQuoted(target));
        EXPECT_EQ(run.status, 0) << run.output;
        // Shows that the denial took place; had the library not been loaded, the run would succeed
        // and prove nothing.
        EXPECT_NE(run.output.find("denied rename to " + versionsRoot(prefix)), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("(5)\n"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("Launcher update: " + nextVersion + " active\n"), std::string::npos) << run.output;
        expectOneWholeVersion(prefix, "denied renames to " + target);
    }
}

TEST_F(SelfUpdateFaults, RenamesDeniedForGoodChangeNothing) {
    // Far more denials than the run has patience for, so it gives up, where 5 were outlasted
    // above.
    const std::string preload = "LD_PRELOAD=" + shellQuoted(builtProgram("kelvarin-deny-rename.so")) + " KELVARIN_DENY_RENAMES=100000";
    for (const std::string& target : {"versions/" + nextVersion, std::string("kelvarin-launcher/active")}) {
        const std::string prefix = install("deny-always-" + std::to_string(target.size()));
        CommandResult run = runChild(prefix, "", preload + " KELVARIN_DENY_RENAME_TO=" + shellQuoted(target));
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find("Launcher update: " + nextVersion + " refused: Permission denied\n"), std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find(" active\n"), std::string::npos) << run.output;
        std::optional<VersionPointer> pointer = readVersionPointer(versionsRoot(prefix));
        ASSERT_TRUE(pointer);
        EXPECT_EQ(pointer->active, installedVersion) << target;
        expectOneWholeVersion(prefix, "renames to " + target + " denied for good");
        // Runs without the preload and must succeed, so a denied rename may not leave the version
        // marked as refused.
        expectNextRunFinishes(prefix, "renames to " + target + " denied for good");
    }
}

// An install on a disk without room for the new version: the old one keeps working.
TEST_F(SelfUpdateFaults, FullDiskRefusesTheVersionAndKeepsTheOldOne) {
    // Installed only to be weighed, since the disk's size has to be fixed before anything is
    // installed on it.
    const std::string measured = install("measured");
    unsigned long long used = 0;
    for (const auto& entry : fs::recursive_directory_iterator(measured)) {
        if (entry.is_regular_file()) used += entry.file_size();
    }
    // Room for the download but not for the new program beside it, whatever this build's
    // program weighs (a build without debug information is a fraction of one with it).
    const unsigned long long next = fs::file_size(builtProgram("kelvarin-launcher-e2e-next"));
    const std::string prefix = work / "small";
    // With 40 MB installed and a next program of 40 MB the disk gets 70 MB, leaving 30 MB. The
    // download folder lies under prefix and draws on the same space.
    SmallDisk disk(prefix, used + next * 3 / 4);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    ASSERT_TRUE(installFromTarball(prefix, builtProgram("kelvarin-launcher-e2e"), k1.publicKey));
    CommandResult run = runChild(prefix);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("Launcher update: " + nextVersion + " refused: disk full\n"), std::string::npos)
        << run.output;
    std::optional<VersionPointer> pointer = readVersionPointer(versionsRoot(prefix));
    ASSERT_TRUE(pointer);
    EXPECT_EQ(pointer->active, installedVersion);
    expectOneWholeVersion(prefix, "a full disk");
    // Goes through the starter, so the old version must really run on the full disk, not just be
    // named by the pointer.
    EXPECT_EQ(runCommand(shellQuoted(prefix + "/bin/kelvarin-launcher") + " --version").output,
              "kelvarin-launcher " + installedVersion + "\n");
}
