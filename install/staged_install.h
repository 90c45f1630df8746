// Installing an update package so that the data folder always holds one whole version: the
// old one or the new one, whatever stops the install (a power cut, a full disk, a killed
// process, a damaged entry).
//
// The package is unpacked into <data>/.kelvarin-staging/ and flushed to the disk; a journal,
// <data>/.kelvarin-journal, then lists what the switch moves; the switch moves each installed
// file the package replaces into <data>/.kelvarin-backup/ and the staged one into its place,
// writes the final files (the release and version records), and removes the journal, the
// backup and the staging folder. Files the package does not list stay untouched.
#pragma once

#include "install/install_events.h"
#include "install/package_check.h"
#include "platform/result.h"

#include <functional>
#include <string>
#include <vector>

// Installs the zip package at archivePath into dataFolder (which exists; it may end in a
// separator), then writes finalFiles in their order. Logs as extractPackage does, naming the
// data folder's paths. A package that fails any of the extraction's checks changes nothing in
// the data folder; a switch that fails part way is undone. Fails without touching anything
// while the journal of an earlier, interrupted install is still there. A failure is DiskFull
// when the disk had no room for a step, and its reason is logged.
//
// With a listing, the package is held to it while it is unpacked into the staging folder (see
// unpackForStaging): a package that is not the listed one is refused before the switch, with
// checkPackageEntries's reason, and nothing is installed.
platform::Result installPackage(const std::string& archivePath, const std::string& dataFolder,
                                const std::vector<FinalFile>& finalFiles, const InstallEvents& events = {},
                                const std::vector<PackageEntry>* listing = nullptr);

// Writes one file of an install into the staging folder: name is its relative name, stagedPath
// where it goes (its folders made, nothing there yet). A failure ends the install unchanged.
// Where the system cannot flush a whole file system at once (platform::flushesWholeFileSystems),
// the file must be flushed to the disk before it is closed.
using StagedFileBuilder = std::function<platform::Result(const std::string& name, const std::string& stagedPath)>;

// Installs the files names (relative, each obeying entryNameRefusal's rules), written by build
// into the staging folder, then writes finalFiles, as installPackage does for a package's
// entries: the same staging, journal and switch, so a cut at any moment leaves one whole
// version, and files not named stay untouched.
platform::Result installBuiltFiles(const std::vector<std::string>& names, const StagedFileBuilder& build,
                                   const std::string& dataFolder, const std::vector<FinalFile>& finalFiles,
                                   const InstallEvents& events = {});

// Brings dataFolder back to one whole version after an install was cut short: a journal left
// by an interrupted switch is finished (every step redone from what is on the disk), or
// undone when finishing fails; staging or backup folders without a journal (an unpack or a
// cleanup cut short) are removed. A work folder that is a link is removed as a link, never
// walked. A journal that cannot be read (or names what no package could) sets the data folder
// aside: the version record, the journal and the work are removed, so that the next check
// offers the release again and its install repairs whatever the switch left. Logs one line
// saying what it did (nothing when there was nothing to do), and a reason line when it failed,
// had to undo or set aside. Succeeds when the data folder holds one whole version afterwards, or
// none recorded.
platform::Result recoverInterruptedInstall(const std::string& dataFolder);
