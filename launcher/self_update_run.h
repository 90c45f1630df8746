// The launcher's side of updating itself: once the start-up check has been applied and a frame
// is on the window, the running version marks a good start in its install's pointer and starts
// the self-update (selfupdate/self_update.h) on a thread of its own; the launcher's end stops
// and waits for it. Every function here runs on the frame thread.
#pragma once

#include "launcher/mailbox.h"

#include <atomic>
#include <memory>
#include <string>

class LauncherSession;

// What the build says of the launcher itself.
struct SelfUpdateSettings {
    std::string version;       // X.Y.Z this build carries
    std::string launcherType;  // the type= of its own release records
    bool enabled = false;      // the build setting; off: it never updates itself
};

struct SelfUpdateState {
    SelfUpdateSettings settings;
    bool startUpChecked = false;  // the start-up check's results were applied
    bool started = false;         // the good start was marked and the update decided, once
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    JoinedThread thread;
};

// After a frame was presented: the first time it follows the applied start-up check, logs
// "Launcher version: X.Y.Z", marks the
// good start of a per-user install's active version and starts the self-update where it may
// run. Where it may not, logs one line why ("Launcher update: off: ...": a folder this user
// cannot write, not a per-user install, no release key, the build setting).
void continueSelfUpdate(LauncherSession& session);

// Asks a running self-update to stop (a fetch keeps what arrived) and waits for it.
void stopSelfUpdate(LauncherSession& session);
