#include "install/staged_install.h"

#include "install/data_folder.h"
#include "install/early_writeback.h"
#include "install/entry_names.h"
#include "install/extract_package.h"
#include "install/install_journal.h"
#include "install/install_switch.h"
#include "platform/files.h"

#include <cstdio>
#include <optional>
#include <set>

namespace {

using platform::Result;

// A failure the extraction has not logged yet gets its reason line here.
Result failed(const std::string& reason, platform::Failure kind = platform::Failure::Failed) {
    Result failure = platform::failure(reason, kind);
    platform::printReason(failure);
    return failure;
}

// Puts the staged files and their folders' records on the disk, so that none of them is lost
// once the journal names it: the whole file system in one call where the system can, else the
// folders one by one (the files were flushed as they were closed).
Result flushStaging(const InstallPaths& paths, const StagedPackage& staged) {
    if (platform::flushesWholeFileSystems) return platform::flushFileSystem(paths.staging);
    for (auto folder = staged.folders.rbegin(); folder != staged.folders.rend(); ++folder) {
        Result flushed = platform::flushFolder(paths.staging + *folder);
        if (!flushed) return flushed;
    }
    return platform::flushFolder(paths.staging);
}

InstallJournal journalFor(const InstallPaths& paths, const StagedPackage& staged,
                          const std::vector<FinalFile>& finalFiles) {
    InstallJournal journal;
    for (const std::string& folder : staged.folders) {
        journal.folders.push_back({folder, platform::pathKind(paths.root + folder) == platform::PathKind::Directory});
    }
    journal.files = staged.files;
    for (const FinalFile& file : finalFiles) {
        journal.finalFiles.push_back({file.name, file.bytes, platform::pathPresent(paths.root + file.name)});
    }
    return journal;
}

// A journal that was not written whole must not stay: a later recovery would act on it.
Result writeJournal(const InstallPaths& paths, const InstallJournal& journal) {
    Result written = writeDurably(paths.journal, paths.partial, paths.root, encodeJournal(journal));
    if (!written) {
        // Best effort: the failure reported is the write's.
        (void)platform::removeFile(paths.journal);
        (void)platform::flushFolder(paths.root);
    }
    return written;
}

// Unpacks into a fresh staging folder; on failure nothing of it stays.
Result stage(const std::string& archivePath, const InstallPaths& paths, const std::vector<PackageEntry>* listing,
             StagedPackage& staged) {
    Result cleared = removeWork(paths);
    if (cleared) cleared = platform::createDirectory(paths.staging.substr(0, paths.staging.size() - 1));
    if (!cleared) return failed("cannot make the staging folder: " + cleared.reason, cleared.kind);
    EarlyWriteback writeback(paths.staging);
    staged = unpackForStaging(archivePath, paths.root, paths.staging, listing);
    Result writtenBack = writeback.stop();
    if (staged.unpacked && !writtenBack) {
        (void)removeWork(paths);
        return failed("cannot flush the staged package: " + writtenBack.reason, writtenBack.kind);
    }
    if (!staged.unpacked) {
        // The extraction logged each entry's reason; what is left of the staging goes as it can.
        (void)removeWork(paths);
        return staged.unpacked;
    }
    Result flushed = flushStaging(paths, staged);
    if (!flushed) {
        (void)removeWork(paths);
        return failed("cannot flush the staged package: " + flushed.reason, flushed.kind);
    }
    return platform::success();
}

// Each folder along name, relative, a folder before those in it, once.
void addFolders(const std::string& name, std::set<std::string>& seen, std::vector<std::string>& folders) {
    for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
        const std::string folder = name.substr(0, slash);
        if (seen.insert(folder).second) folders.push_back(folder);
    }
}

// Fills a fresh staging folder through build; on failure nothing of it stays.
Result stageBuilt(const std::vector<std::string>& names, const StagedFileBuilder& build, const InstallPaths& paths,
                  StagedPackage& staged) {
    for (const std::string& name : names) {
        const std::string refusal = entryNameRefusal(name);
        if (!refusal.empty()) return failed(name + ": " + refusal, platform::Failure::Refused);
    }
    Result made = removeWork(paths);
    if (made) made = platform::createDirectory(paths.staging.substr(0, paths.staging.size() - 1));
    if (!made) return failed("cannot make the staging folder: " + made.reason, made.kind);
    std::set<std::string> seen;
    for (const std::string& name : names) {
        addFolders(name, seen, staged.folders);
        const std::size_t slash = name.rfind('/');
        if (slash != std::string::npos) made = platform::createMissingFolders(paths.staging + name.substr(0, slash));
        if (made) made = build(name, paths.staging + name);
        if (!made) {
            (void)removeWork(paths);
            return failed("cannot stage " + name + ": " + made.reason, made.kind);
        }
        staged.files.push_back(name);
    }
    Result flushed = flushStaging(paths, staged);
    if (!flushed) {
        (void)removeWork(paths);
        return failed("cannot flush the staged files: " + flushed.reason, flushed.kind);
    }
    return platform::success();
}

Result switchStaged(const InstallPaths& paths, const StagedPackage& staged, const std::vector<FinalFile>& finalFiles,
                    const InstallEvents& events);

void logRecovery(const char* what, const Result& result) {
    std::printf("Install recovery: %s\n", what);
    platform::printReason(result);
}

Result reportRecovery(const char* what, const Result& result) {
    logRecovery(what, result);
    return result;
}

// A journal that cannot be read does not tell which files were switched: the game may mix two
// versions. Its version record goes first, so the next check offers the release again and its
// update brings every file back to the record (signed: the files that differ from it; unsigned:
// the whole package); then the journal and the work go, so that installs can run again. A run
// cut short in between finds the same damaged journal and does the same again.
Result setAside(const InstallPaths& paths) {
    Result dropped = platform::removeTree(paths.root + versionRecordName);
    if (dropped) dropped = platform::flushFolder(paths.root);
    if (dropped) dropped = platform::removeTree(paths.journal);
    if (dropped) dropped = removeWork(paths);
    if (!dropped) return reportRecovery("the install journal is damaged and cannot be set aside", dropped);
    logRecovery("the install journal is damaged; the installed game is set aside to be repaired",
                platform::failure("cannot read " + paths.journal));
    return platform::success();
}

}  // namespace

Result installPackage(const std::string& archivePath, const std::string& dataFolder,
                      const std::vector<FinalFile>& finalFiles, const InstallEvents& events,
                      const std::vector<PackageEntry>* listing) {
    const InstallPaths paths = installPathsFor(dataFolder);
    if (platform::pathPresent(paths.journal)) return failed("an interrupted install is still to be recovered");
    StagedPackage staged;
    Result staging = stage(archivePath, paths, listing, staged);
    if (!staging) return staging;
    return switchStaged(paths, staged, finalFiles, events);
}

Result installBuiltFiles(const std::vector<std::string>& names, const StagedFileBuilder& build,
                         const std::string& dataFolder, const std::vector<FinalFile>& finalFiles,
                         const InstallEvents& events) {
    const InstallPaths paths = installPathsFor(dataFolder);
    if (platform::pathPresent(paths.journal)) return failed("an interrupted install is still to be recovered");
    StagedPackage staged;
    Result staging = stageBuilt(names, build, paths, staged);
    if (!staging) return staging;
    return switchStaged(paths, staged, finalFiles, events);
}

namespace {

Result switchStaged(const InstallPaths& paths, const StagedPackage& staged, const std::vector<FinalFile>& finalFiles,
                    const InstallEvents& events) {
    InstallJournal journal = journalFor(paths, staged, finalFiles);
    Result written = writeJournal(paths, journal);
    if (!written) {
        (void)removeWork(paths);
        return failed("cannot write the install journal: " + written.reason, written.kind);
    }
    if (events.switching) events.switching();
    Result switched = switchIn(paths, journal, events);
    if (switched) return switched;
    Result undone = switchBack(paths, journal);
    if (!undone) return failed(switched.reason + "; undoing the switch failed too: " + undone.reason, switched.kind);
    return failed(switched.reason, switched.kind);
}

}  // namespace

Result recoverInterruptedInstall(const std::string& dataFolder) {
    const InstallPaths paths = installPathsFor(dataFolder);
    if (!platform::pathPresent(paths.journal)) {
        if (!platform::pathPresent(paths.staging) && !platform::pathPresent(paths.backup) &&
            !platform::pathPresent(paths.partial)) {
            return platform::success();  // the usual start: nothing to say
        }
        return reportRecovery("removed the work of an install cut short before its switch", removeWork(paths));
    }
    // Neither finishing nor undoing may move a file through a work folder that leads elsewhere.
    Result unlinked = removeLinkedWorkFolders(paths);
    if (!unlinked) return reportRecovery("an interrupted install could be neither finished nor undone", unlinked);
    std::optional<InstallJournal> journal = decodeJournal(platform::readWholeFile(paths.journal));
    if (!journal) return setAside(paths);
    // The staging folder goes only after the journal: without it the switch cannot be finished.
    Result finished = platform::pathKind(paths.staging) == platform::PathKind::Directory
                          ? switchIn(paths, *journal, InstallEvents{})
                          : platform::failure("the staging folder is missing");
    if (finished) return reportRecovery("finished an interrupted install", finished);
    Result undone = switchBack(paths, *journal);
    // The old version stands whole again: recovered, with the reason the new one could not be finished.
    if (undone) {
        logRecovery("undid an interrupted install that could not be finished", finished);
        return platform::success();
    }
    return reportRecovery("an interrupted install could be neither finished nor undone",
                          platform::failure(finished.reason + "; " + undone.reason));
}
