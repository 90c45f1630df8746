// One self-update run in a process of its own, for the tests that kill it at a step or deny its
// renames (LD_PRELOAD, deny_rename.c):
//
//   kelvarin-self-update-child ROOT RUNNING_VERSION PORT KEYS DOWNLOAD_FOLDER [KILL_STEP]
//
// KEYS as the build setting takes them; the launcher type is this build's. At KILL_STEP (see
// SelfUpdateJob::reached) the process ends itself at once (SIGKILL; TerminateProcess on Windows)
// with status 137, as a power cut or the task manager would end it. Exit 0 when the run
// succeeded, 1 when it failed.
#include "net/openssl_setup.h"
#include "platform/console.h"
#include "self_update_settings.h"
#include "selfupdate/self_update.h"
#include "tests/selfupdate/end_at_once.h"
#include "update/release_record.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s ROOT RUNNING_VERSION PORT KEYS DOWNLOAD_FOLDER [KILL_STEP]\n", argv[0]);
        return 2;
    }
    setUpOpenSsl();
    platform::showLogLinesAtOnce();  // a reader of the pipe sees each step as it happens
    SelfUpdateJob job;
    job.root = argv[1];
    job.runningVersion = argv[2];
    job.server = UpdateServer{"http://127.0.0.1", static_cast<unsigned short>(std::atoi(argv[3])),
                              KELVARIN_LAUNCHER_TYPE, decodePublicKeys(argv[4])};
    job.downloadFolder = argv[5];
    const std::string killStep = argc > 6 ? argv[6] : "";
    job.reached = [killStep](const std::string& step) {
        if (step != killStep) return;
        std::fflush(nullptr);
        endAtOnce();
    };
    return runSelfUpdate(job).ok ? 0 : 1;
}
