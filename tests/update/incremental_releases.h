// The two releases the incremental update tests move between, made once and read by every test:
// version 1 of a game of 1,000 files (about 200 MB), and version 2 that changes 50 of them and
// adds 3, both published and signed by server/publish into one server root; version 1
// installed whole into a data folder to copy from; and the digests of that folder and of a
// fresh whole install of version 2.
//
// makeIncrementalReleases writes them below a folder (CTest does it once per run, before the
// tests, as the fixture incremental_releases); loadIncrementalReleases reads them back.
#pragma once

#include "tests/support/server_process.h"

#include <map>
#include <memory>
#include <string>

namespace incremental {

inline const std::string packageType = "win_lite";
constexpr int fileCount = 1000;
constexpr int changedCount = 50;
constexpr int addedCount = 3;

// Name of game file index (every 97th an executable).
std::string fileName(int index);

// What a data folder holds: name -> SHA-256 and mode (folders: "dir").
using Digests = std::map<std::string, std::string>;
Digests digestsOf(const std::string& root);

struct Release {
    std::string version;
    std::string record;
    std::string package;  // its path under the server root
};

struct Releases {
    std::string publicKey;  // raw 32 bytes
    Release v1, v2;
    std::string serverRoot;   // the published root nginx serves (holding kelvarin/packages)
    std::string v2Tree;       // the game's files as version 2 publishes them
    std::string installedV1;  // a data folder with version 1, to copy from
    Digests v1Game, freshV2Game;
};

// Makes everything below folder (which must be empty or missing); "" on success, else what
// failed.
std::string makeIncrementalReleases(const std::string& folder);

// Reads what makeIncrementalReleases made below folder; false when it is not all there.
bool loadIncrementalReleases(const std::string& folder, Releases& releases);

// nginx serving root on 127.0.0.1:port, its files (config, logs, access log of "status bytes"
// lines as access.log) below dir.
std::unique_ptr<testsupport::ServerProcess> startNginx(const std::string& dir, const std::string& root,
                                                       unsigned short port);

}  // namespace incremental
