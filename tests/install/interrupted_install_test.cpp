// Installs cut short: the real install runs in a child process that is killed part way (or
// stops itself at a chosen step), and recovery must leave one whole version behind.
#include "install/staged_install.h"
#include "tests/install/install_fixtures.h"
#include "tests/support/small_disk.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace testsupport;
using namespace installtest;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Version one and version two of a game of a few hundred files. Two adds a folder with a
// folder in it (which move in whole) and files, replaces a file with a folder, and drops a
// file (which the install leaves where it is).
Tree gameVersion(int version) {
    Tree tree;
    const std::string tag = "v" + std::to_string(version) + ":";
    for (int folder = 0; folder < 10; ++folder) {
        std::string dir = "data" + std::to_string(folder);
        tree[dir] = "dir";
        for (int file = 0; file < 30; ++file) {
            std::string name = dir + "/file" + std::to_string(file) + ".bin";
            tree[name] = "f:" + tag + name + std::string(200 + 97 * file, static_cast<char>('a' + folder));
        }
    }
    if (version == 1) {
        tree["only-in-one.txt"] = "f:" + tag + "dropped by two";
        tree["becomes-a-folder"] = "f:" + tag + "a file in one";
    } else {
        tree["extra"] = "dir";
        for (int file = 0; file < 12; ++file) tree["extra/new" + std::to_string(file)] = "f:" + tag + "new";
        tree["extra/deeper"] = "dir";
        tree["extra/deeper/newer"] = "f:" + tag + "newer";
        tree["becomes-a-folder"] = "dir";
        tree["becomes-a-folder/inside.txt"] = "f:" + tag + "inside";
    }
    return tree;
}

// What the data folder holds once a version is whole: one's files, or two's on top of them
// (the file two drops stays), each with its version record.
Tree installed(int version) {
    Tree tree = gameVersion(1);
    if (version == 2) {
        for (const auto& [name, what] : gameVersion(2)) tree[name] = what;
    }
    tree["version.md5"] = "f:version-" + std::to_string(version);
    return tree;
}

enum class Phase { BeforeStaging, Unpacking, Switching, Finished };

const char* phaseName(Phase phase) {
    switch (phase) {
    case Phase::BeforeStaging: return "no staging yet";
    case Phase::Unpacking: return "staging, no journal";
    case Phase::Switching: return "journal present";
    case Phase::Finished: return "finished";
    }
    return "";
}

// Where a kill stopped the install, read from the disk.
Phase phaseOnDisk(const std::string& data) {
    if (fs::exists(data + "/.kelvarin-journal")) return Phase::Switching;
    if (readFile(data + "/version.md5") == "version-2") return Phase::Finished;
    return fs::exists(data + "/.kelvarin-staging") ? Phase::Unpacking : Phase::BeforeStaging;
}

struct Child {
    pid_t pid;
    int signals;  // read end of the child's standard error
};

// archive: a zip package; or, with built, a folder whose files the child puts together in the
// staging folder itself (as a chunk update does).
Child startInstall(const std::string& archive, const std::string& data, bool built = false) {
    int pipeEnds[2];
    EXPECT_EQ(pipe(pipeEnds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeEnds[1], 2);
        std::freopen("/dev/null", "w", stdout);
        close(pipeEnds[0]);
        std::string program = builtProgram("kelvarin-install-child");
        if (built) {
            execl(program.c_str(), program.c_str(), "--built", archive.c_str(), data.c_str(), "version-2",
                  static_cast<char*>(nullptr));
        } else {
            execl(program.c_str(), program.c_str(), archive.c_str(), data.c_str(), "version-2", static_cast<char*>(nullptr));
        }
        _exit(127);
    }
    close(pipeEnds[1]);
    return {pid, pipeEnds[0]};
}

// Blocks until the child says the switch begins; false when it ended without.
bool awaitSwitch(const Child& child) {
    std::string said;
    char c;
    while (read(child.signals, &c, 1) == 1) {
        said += c;
        if (said.find("switching\n") != std::string::npos) return true;
    }
    return false;
}

int finish(const Child& child, bool kill) {
    if (kill) ::kill(child.pid, SIGKILL);
    int status = 0;
    waitpid(child.pid, &status, 0);
    close(child.signals);
    return status;
}

class InterruptedInstallTest : public ::testing::Test {
protected:
    TempDir work;
    // A memory disk, where one can be mounted, keeps the fifty installs to a few seconds: its
    // flushes cost nothing, and the order of the steps, which is what is tested, stays.
    SmallDisk disk{work / "disk", 64ull << 20};
    std::string data = work / "disk/Kelvarin";
    std::string oldGame = work / "one";
    std::string archive;
    std::string builtSource = work / "two";  // version two's files, for the installs that build them
    bool built = false;

    void SetUp() override {
        writeTree(oldGame, installed(1));
        archive = packageOf(work, "two.zip", gameVersion(2));
        writeTree(builtSource, gameVersion(2));
    }

    Child startInstall() { return ::startInstall(built ? builtSource : archive, data, built); }
    void killAtAnyMoment();

    void freshOldGame() {
        fs::remove_all(data);
        fs::copy(oldGame, data, fs::copy_options::recursive);
    }

    void expectOneWholeVersion(const std::string& when) {
        Tree now = snapshot(data);
        bool whole = now == installed(1) || now == installed(2);
        EXPECT_TRUE(whole) << when << ": the data folder mixes versions or keeps install work";
        if (!whole) {
            for (const auto& [name, what] : now) {
                auto one = installed(1).find(name), two = installed(2).find(name);
                bool inOne = one != installed(1).end() && one->second == what;
                bool inTwo = two != installed(2).end() && two->second == what;
                if (!inOne || !inTwo) ADD_FAILURE() << "  " << name << (inOne ? " (one)" : inTwo ? " (two)" : " (neither)");
            }
        }
    }
};

}  // namespace

// Kills spread over the whole install and, aimed, over the switch alone, for the way built
// stages the files (unpacked from the zip, or put together by the caller). After every kill the
// recovery leaves version one or version two whole, with its record, and no install work.
//
// The kills are timed from uninterrupted runs, one before every ten kills: a single timing taken
// while the machine was briefly busy would put every later kill past the install's end. The kills
// go on (to at most 150) until they have reached the unpack and, aimed, the switch several times.
void InterruptedInstallTest::killAtAnyMoment() {
    std::chrono::microseconds total{0}, switchTime{0};
    auto timeAnUninterruptedRun = [&] {
        freshOldGame();
        Clock::time_point start = Clock::now();
        Child timed = startInstall();
        ASSERT_TRUE(awaitSwitch(timed));
        Clock::time_point switching = Clock::now();
        ASSERT_EQ(finish(timed, false), 0);
        total = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
        switchTime = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - switching);
        expectOneWholeVersion("after an uninterrupted run");
        EXPECT_EQ(snapshot(data), installed(2));
    };

    std::mt19937 random(20261216);
    std::map<Phase, int> hits;
    int switchHits = 0;
    int run = 0;
    for (; run < 150 && (run < 50 || hits[Phase::Unpacking] < 1 || switchHits < 5); ++run) {
        if (run % 10 == 0) {
            timeAnUninterruptedRun();
            if (HasFatalFailure()) return;
        }
        freshOldGame();
        const bool aimAtSwitch = run % 2 == 1;
        Child child = startInstall();
        if (aimAtSwitch) {
            awaitSwitch(child);
            // The journal goes before the cleanup, about half of what the timed switch took.
            std::this_thread::sleep_for(std::chrono::microseconds(random() % (switchTime.count() / 2 + 1)));
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % (total.count() + 1)));
        }
        finish(child, true);
        Phase phase = phaseOnDisk(data);
        ++hits[phase];
        if (aimAtSwitch && phase == Phase::Switching) ++switchHits;

        StdoutCapture out;
        platform::Result recovered = recoverInterruptedInstall(data);
        std::string log = out.text();
        ASSERT_TRUE(recovered.ok) << log;
        // Only a start with nothing to recover says nothing.
        EXPECT_TRUE(log.empty() || log.find("Install recovery: ") == 0) << log;
        expectOneWholeVersion("run " + std::to_string(run) + ", killed at: " + phaseName(phase));
        if (phase == Phase::Switching) {
            EXPECT_EQ(log, "Install recovery: finished an interrupted install\n");
        }
    }

    std::printf("install of %zu entries: %.1f ms, of which the switch %.1f ms (the last timing)\n",
                gameVersion(2).size(), total.count() / 1000.0, switchTime.count() / 1000.0);
    std::printf("%d installs killed\n%-22s %s\n", run, "killed at", "kills");
    for (const auto& [phase, count] : hits) std::printf("%-22s %d\n", phaseName(phase), count);
    // The spread kills reach the unpack; the aimed ones reach the switch several times.
    EXPECT_GE(hits[Phase::Unpacking], 1);
    EXPECT_GE(switchHits, 5);
}

TEST_F(InterruptedInstallTest, RecoveryAfterAKillAtAnyMomentLeavesOneWholeVersion) {
    killAtAnyMoment();
}

// The files put together in the staging folder by the caller, as a chunk update rebuilds them.
TEST_F(InterruptedInstallTest, RecoveryAfterAKillDuringARebuildLeavesOneWholeVersion) {
    built = true;
    killAtAnyMoment();
}

namespace {

// Runs the install in a forked process that stops dead once the first final file is written:
// the package is switched in, the journal still names the switch.
void installStoppingAfterTheFirstFinalFile(const std::string& archive, const std::string& data) {
    pid_t child = fork();
    if (child == 0) {
        std::freopen("/dev/null", "w", stdout);
        InstallEvents events;
        events.wroteFinalFile = [](const std::string&, const platform::Result&) { _exit(0); };
        (void)installPackage(archive, data, {{"version.md5", "version-2"}, {"release.txt", "two"}}, events);
        _exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

// Each state an install can be cut off in, made by the real install, and what recovery makes
// of it.
TEST_F(InterruptedInstallTest, RecoveryFinishesUndoesOrClearsEachInterruptedState) {
    struct Case {
        const char* label;
        std::function<void()> interrupt;
        std::string line;  // the recovery's log line; empty: it logs nothing
        bool ok;
        bool reasonLine;
        int version;  // the whole version left; 0: none recorded, the data folder set aside for a repair
    };
    const std::string journal = data + "/.kelvarin-journal";
    const std::vector<Case> cases = {
        {"nothing was interrupted", [] {}, "", true, false, 1},
        {"switch cut short",
         [&] { installStoppingAfterTheFirstFinalFile(archive, data); },
         "finished an interrupted install", true, false, 2},
        {"switch cut short, staging lost",
         [&] {
             installStoppingAfterTheFirstFinalFile(archive, data);
             fs::remove_all(data + "/.kelvarin-staging");
         },
         "undid an interrupted install that could not be finished", true, true, 1},
        {"unpack cut short",
         [&] {
             fs::create_directories(data + "/.kelvarin-staging/data0");
             writeFile(data + "/.kelvarin-staging/data0/file0.bin", "v2: half");
             writeFile(data + "/.kelvarin-partial", "half a journal");
         },
         "removed the work of an install cut short before its switch", true, false, 1},
        {"cleanup cut short",
         [&] {
             installStoppingAfterTheFirstFinalFile(archive, data);
             StdoutCapture quiet;
             ASSERT_TRUE(recoverInterruptedInstall(data).ok);
             fs::create_directories(data + "/.kelvarin-backup/data0");
             writeFile(data + "/.kelvarin-backup/data0/file0.bin", "v1: old");
         },
         "removed the work of an install cut short before its switch", true, false, 2},
        {"journal damaged",
         [&] {
             installStoppingAfterTheFirstFinalFile(archive, data);
             fs::resize_file(journal, fs::file_size(journal) - 5);
         },
         "the install journal is damaged; the installed game is set aside to be repaired", true, true, 0},
        {"a folder in the journal's place",
         [&] {
             installStoppingAfterTheFirstFinalFile(archive, data);
             fs::remove(journal);
             fs::create_directories(journal + "/inside");
         },
         "the install journal is damaged; the installed game is set aside to be repaired", true, true, 0},
    };
    for (const Case& c : cases) {
        freshOldGame();
        c.interrupt();
        StdoutCapture out;
        platform::Result recovered = recoverInterruptedInstall(data);
        std::string log = out.text();
        EXPECT_EQ(recovered.ok, c.ok) << c.label;
        EXPECT_EQ(log.substr(0, log.find('\n') + 1), c.line.empty() ? "" : "Install recovery: " + c.line + "\n")
            << c.label;
        EXPECT_EQ(log.find("\treason: ") != std::string::npos, c.reasonLine) << c.label << "\n" << log;
        if (c.version == 0) {
            // Without a version record the next check offers the release again, and its install
            // runs and leaves every file of it in place.
            EXPECT_FALSE(holdsInstallWork(data)) << c.label;
            EXPECT_FALSE(fs::exists(data + "/version.md5")) << c.label;
            StdoutCapture quiet;
            EXPECT_TRUE(installPackage(archive, data, {{"version.md5", "version-2"}}).ok) << c.label;
            EXPECT_EQ(snapshot(data), installed(2)) << c.label;
            continue;
        }
        Tree expected = installed(c.version);
        if (c.version == 2) expected["release.txt"] = "f:two";
        EXPECT_EQ(snapshot(data), expected) << c.label;
    }
}
