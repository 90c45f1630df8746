// --self-test: what a fetched launcher version must pass before it becomes active. It shows no
// window: it loads the embedded resources, opens the data folder, and checks that its own keys
// accept the launcher record it came with (so that a build whose keys the publisher cannot sign
// for never becomes active).
#pragma once

#include "launcher/self_update_run.h"

#include <string>
#include <vector>

// Logs "Self-test passed" and returns 0, or logs "Self-test failed: <reason>" and returns 1.
int runSelfTest(const SelfUpdateSettings& settings, const std::vector<std::string>& releaseKeys);
