// The launcher program's entry, shared by the product's main and the window tests' build: the
// command line first (--version, --self-test), then the launcher's run.
#pragma once

#include "launcher/self_update_run.h"

#include <string>
#include <vector>

// What the build carries.
struct LauncherBuild {
    std::string updateServerUrl;
    unsigned short updateServerPort = 0;
    std::vector<std::string> releaseKeys;  // raw Ed25519
    std::string trustedCertificates;       // PEM
    SelfUpdateSettings selfUpdate;
    std::string builtInRoot;  // a root record's text; empty: the release keys alone
    std::string channel;      // the release channel; empty: the build setting's
};

// "--version" prints "kelvarin-launcher X.Y.Z" and returns 0; "--self-test" runs the
// self-test (self_test.h); anything else runs the launcher (run_launcher.h). Returns the
// process's exit code.
int runLauncherProgram(int argc, char** argv, const LauncherBuild& build);
