// The one record through which the launcher's parts meet: the version check and the update
// download leave their results here, the screens read it every frame and choose what to show
// from it alone.
#pragma once

#include "launcher/progress_lines.h"
#include "net/http_client.h"
#include "update/download_progress.h"
#include "update/release_record.h"
#include "update/update_query.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct LauncherState {
    bool updateAvailable = false;
    std::string updateText;     // replaced only by a successful text query, never cleared
    std::string errorText;      // non-empty selects the ERROR screen (before a download)
    std::string httpErrorText;  // "HTTP ERROR " and the status; non-empty selects HTTP ERROR
    std::string versionHash;    // local version string, replaced by the server's when they differ
    std::optional<VerifiedRelease> release;  // the signed release the last check accepted, or none
    // The game did not start: errorText says so on the ERROR screen, whatever else is shown,
    // the download's screens included.
    bool gameNotStarted = false;

    // The download flags. The frame loop writes them only while no worker runs; the worker
    // stores downloadDone last, with release, and the screens load it first, with acquire.
    // downloading goes back to false only when RETRY after a failed download has checked
    // again; the worker may then run once more.
    bool downloading = false;
    std::atomic<bool> downloadDone{false};
    std::atomic<bool> downloadFailed{false};
    // What FAIL shows under its title ("DISK FULL"), or empty. Written by the worker before
    // downloadDone, read by the screens after it.
    std::string failMessage;
    // The worker's progress: the package's size and the body bytes received drive the
    // percentage (the client's own counter takes in the head too).
    DownloadProgress download;
    HttpClient downloadClient;  // fetches the package
    // The speed on the UPDATING... screen: sampled by the frame loop only.
    TransferRate downloadRate;

    // Self-repair: the installed release when its record is a good signed one (none
    // otherwise); the files of it found damaged, which select NEW UPDATE AVAILABLE with the
    // repair's text while no update is offered; and whether the worker's run repairs them
    // (chosen at UPDATE NOW, before the worker starts).
    std::optional<VerifiedRelease> installedRelease;
    std::vector<std::string> damagedFiles;
    bool repairing = false;
    // Bytes per second the check of the installed files may read: the build setting.
    std::uint64_t repairReadRate;

    const std::string gameExeName;
    const std::string packageType;
    // The HTTP ERROR screen offers PLAY NOW when the game is installed: the build setting.
    bool offlinePlay;
    // The game was found when the last check ended on an HTTP error (looked up only then,
    // and only with offlinePlay).
    bool gameInstalled = false;
    // The release keys (raw Ed25519) the entry point was built with; none: releases are not signed.
    std::vector<std::string> releaseKeys;

    // Where the update server is: filled from the build settings by the entry point at
    // start-up, so that tests can point a launcher core at a loopback server.
    std::string updateServerUrl;
    unsigned short updateServerPort = 0;
    // Certificate authorities (PEM) trusted for https:// beside the system's: the build's.
    std::string trustedCertificates = builtInTrustedCertificates();

    // A version check started by RETRY is running on its own thread; its results are stored
    // here, by the frame loop, once it has ended.
    bool checking = false;

    bool buttonHover = false;     // first button of the screen was under the pointer last frame
    bool updateNowHover = false;  // UPDATE NOW was under the pointer last frame
    bool offlinePlayHover = false;  // PLAY NOW on HTTP ERROR was under the pointer last frame

    float viewOffsetX = 0.0f;
    float viewOffsetY = 0.0f;

    LauncherState();

    // The server, port and package type the update layer is handed.
    UpdateServer updateServer() const {
        return {updateServerUrl, updateServerPort, packageType, releaseKeys, trustedCertificates};
    }
};

// The single instance for the whole run; it exists before main() starts.
LauncherState& launcherState();
