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
    std::string root;             // the versions root it may update; empty: it updates itself not
    // The version the game's offered release needs this launcher to reach first (the check's
    // launcherRequired); empty: nothing waits for the launcher.
    std::string required;
    bool runDue = false;          // a run starts with the next frame
    Mailbox<bool> finished;       // a run was started and has not been collected
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    JoinedThread thread;
};

// After a frame was presented: the first time it follows the applied start-up check, logs
// "Launcher version: X.Y.Z", marks the
// good start of a per-user install's active version and starts the self-update where it may
// run. Where it may not, logs one line why ("Launcher update: off: ...": a folder this user
// cannot write, not a per-user install, no release key, the build setting). Later frames
// collect a run that ended (settling a held game update) and start the run a hold asked for.
void continueSelfUpdate(LauncherSession& session);

// A check found the game's release needs a newer launcher (session.selfUpdate.required): the
// game's update is neither offered nor installed, and CHECKING... stands while the launcher
// updates itself first, with the next frame's run (or the run already under way).
void holdForLauncherUpdate(LauncherSession& session);

// The hold's end, once the self-update ran: newest is the newest version the install now has
// (the running one when none came). At or above the version required, the next start runs it:
// ERROR says to restart the launcher. Below it, the game's update stays out of reach: HTTP
// ERROR says "LAUNCHER TOO OLD", with offline play as after a failed check. One log line each.
void settleLauncherHold(LauncherSession& session, const std::string& newest);

// Asks a running self-update to stop (a fetch keeps what arrived) and waits for it.
void stopSelfUpdate(LauncherSession& session);
