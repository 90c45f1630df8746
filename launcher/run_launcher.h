// The whole launcher run, shared by the program's entry point and the window tests' build of it.
#pragma once

#include "launcher/self_update_run.h"

#include <string>
#include <vector>

// Writes standard output a whole line at a time, records the update server's location, the
// release keys (raw Ed25519; none: releases are not signed) and the certificate authorities
// trusted for https:// beside the system's (PEM; the build's unless given) in its session, then checks for
// an update, shows the screens until the window is closed and waits for a started download.
// Returns the process's exit code.
int runLauncher(const std::string& updateServerUrl, unsigned short updateServerPort,
                const std::vector<std::string>& releaseKeys);
int runLauncher(const std::string& updateServerUrl, unsigned short updateServerPort,
                const std::vector<std::string>& releaseKeys, const std::string& trustedCertificates);
// The same, with what the build says of the launcher itself: a per-user install updates itself
// once the start-up check is done (self_update_run.h). With builtInRoot, the text of a root
// record: the release keys are its release role's, and every check rotates it
// (update/root_rotation.h); a root that does not read, or that its own root keys did not sign,
// trusts no key: every release is refused. channel: the release channel to follow; empty: the
// build's.
int runLauncher(const std::string& updateServerUrl, unsigned short updateServerPort,
                const std::vector<std::string>& releaseKeys, const std::string& trustedCertificates,
                const SelfUpdateSettings& selfUpdate, const std::string& builtInRoot = "",
                const std::string& channel = "");
