// The launcher's session: everything one run of the launcher knows and shows, owned by the
// entry point and handed to start-up, the frame loop and the screens. The phase decides the
// screen; the other fields fill it in. Only the frame thread writes the session: the version
// check, the content check and the update worker each hand their result back through a
// mailbox that the frame loop empties once a frame, and the worker's progress is atomics.
#pragma once

#include "draw/atlas_texture.h"
#include "draw/screen_view.h"
#include "draw/sprite_quad.h"
#include "draw/text.h"
#include "install/installed_files.h"
#include "launcher/mailbox.h"
#include "launcher/phase.h"
#include "launcher/progress_lines.h"
#include "launcher/screen_text.h"
#include "launcher/self_update_run.h"
#include "platform/result.h"
#include "update/download_progress.h"
#include "update/release_record.h"
#include "update/update_query.h"
#include "update/version_check.h"

#include <SFML/Graphics/Image.hpp>
#include <SFML/Graphics/RenderWindow.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The drawing objects, made once the window's OpenGL context exists and kept with the window.
struct ScreenResources {
    sf::Image iconImage;
    AtlasTexture atlas;
    ScreenView screenView;
    SpriteQuad glyphs16[glyphCount];  // all text
    SpriteQuad glyphs24[glyphCount];  // only their size is used: the height of a text's hit box
};

// A version check's result as the mailbox carries it: the start-up check logs and checks more
// once it is taken than a RETRY check does.
struct FinishedCheck {
    VersionCheckResult found;
    bool atStartUp = false;
};

class LauncherSession {
public:
    LauncherSession();
    LauncherSession(const LauncherSession&) = delete;
    LauncherSession& operator=(const LauncherSession&) = delete;

    Phase phase() const { return m_phase; }
    // The one way the phase changes. A change is logged to standard error ("Launcher phase:
    // Checking -> NothingNew"), beside the log lines on standard output, not among them.
    void enterPhase(Phase next);

    // What the last version check found.
    bool updateAvailable = false;
    std::string updateText;     // replaced only by a successful text query, never cleared
    std::string errorText;      // the ERROR screen's message
    std::string httpErrorText;  // "HTTP ERROR " and the status: the HTTP ERROR screen's message
    std::string versionHash;    // local version string, replaced by the server's when they differ
    std::optional<VerifiedRelease> release;  // the signed release the last check accepted, or none

    // What the last update run left: what FAIL shows under its title ("DISK FULL"), or empty.
    std::string failMessage;
    // The running worker's progress: the package's size and the body bytes received drive the
    // percentage. The worker stores, the frame loop loads.
    DownloadProgress download;
    // The speed on the UPDATING... screen: sampled by the frame loop only.
    TransferRate downloadRate;
    // PAUSE was pressed on UPDATING... and RESUME not yet (see transfer_controls.h).
    bool downloadPaused = false;
    // The bytes UPDATING... last showed, and whether the run's count has since gone back (the
    // server sent the package again from its start): a stage of its own, named on the screen.
    std::uint64_t shownReceived = 0;
    bool transferStartedOver = false;
    // The speed limit's place among its steps (see download_settings.h).
    std::size_t downloadLimitStep = 0;

    // Self-repair: the installed release when its record is a good signed one (none otherwise),
    // and the files of it found damaged, which offer the repair on NEW UPDATE AVAILABLE while no
    // update is offered.
    std::optional<VerifiedRelease> installedRelease;
    std::vector<std::string> damagedFiles;
    // Bytes per second the check of the installed files may read: the build setting.
    std::uint64_t repairReadRate;

    const std::string gameExeName;
    const std::string packageType;
    // The release channel whose signed release is asked for: the build setting, or the test
    // build's choice.
    std::string channel;
    // HTTP ERROR and the start-up CHECKING... screen offer PLAY NOW when the game is installed:
    // the build setting.
    bool offlinePlay;
    // The game was found: looked up (with offlinePlay) as the start-up check begins and when a
    // check ends on an HTTP error.
    bool gameInstalled = false;
    // The installed game is older than the last offered release allows: offline play is
    // refused and the screens offering it say so. Looked up where gameInstalled is.
    bool gameUpdateRequired = false;
    // The release keys (raw Ed25519) the entry point was built with; none: releases are not signed.
    std::vector<std::string> releaseKeys;
    // The root of trust when the entry point has one: the built-in root, then the one each check
    // ends with. Its release role's keys are releaseKeys.
    std::optional<RootRecord> trustRoot;
    // Where the update server is: from the entry point, so that tests can point a launcher
    // core at a loopback server.
    std::string updateServerUrl;
    unsigned short updateServerPort = 0;
    // Certificate authorities (PEM) trusted for https:// beside the system's: the build's.
    std::string trustedCertificates;

    // The background jobs. A check's mailbox expects a result while a check runs; the content
    // check is due after a start-up that found a good signed installed release.
    Mailbox<FinishedCheck> versionCheck;
    bool contentCheckDue = false;
    Mailbox<ContentCheck> contentCheck;
    JoinedThread contentCheckThread;
    // The update run's outcome: a kind of failure, which finishDownload turns into screen words.
    Mailbox<platform::Result> updateRun;
    JoinedThread updateWorker;
    // The launcher updating itself, after the start-up check.
    SelfUpdateState selfUpdate;

    // The window (made at start-up: making it needs the display), its drawing objects and the
    // frame being composed.
    std::unique_ptr<sf::RenderWindow> window;
    ScreenResources drawing;
    FrameComposer frame;
    float viewOffsetX = 0.0f;
    float viewOffsetY = 0.0f;

    bool buttonHover = false;       // first button of the screen was under the pointer last frame
    bool updateNowHover = false;    // UPDATE NOW was under the pointer last frame
    bool offlinePlayHover = false;  // PLAY NOW on HTTP ERROR was under the pointer last frame
    bool limitHover = false;        // the speed limit on UPDATING... was under the pointer last frame

    // The server, port and package type the update layer is handed.
    UpdateServer updateServer() const {
        UpdateServer server{updateServerUrl, updateServerPort, packageType, releaseKeys, trustedCertificates, channel};
        server.root = trustRoot;
        server.launcherVersion = selfUpdate.settings.version;
        return server;
    }

private:
    Phase m_phase = Phase::Checking;
};
