#include "install/install_switch.h"

#include "install/work_names.h"
#include "platform/files.h"

#include <set>

namespace {

using platform::Result;

// The folder path lies in, ending in its separator; path may end in one itself.
std::string parentOf(const std::string& path) {
    const std::string separators = std::string("/") + platform::pathSeparator;
    return path.substr(0, path.find_last_of(separators, path.size() - 2) + 1);
}

// The folders a step changed, flushed together before anything is written that relies on them.
using TouchedFolders = std::set<std::string>;

Result moveInto(const std::string& from, const std::string& to, TouchedFolders& touched) {
    Result made = platform::createMissingFolders(parentOf(to));
    if (!made) return made;
    Result moved = platform::replaceFile(from, to);
    if (!moved) return platform::failure("cannot move " + from + " to " + to + ": " + moved.reason);
    touched.insert(parentOf(from));
    touched.insert(parentOf(to));
    return moved;
}

// The installed file goes to the backup once: a backup already there is the original.
Result backUp(const std::string& target, const std::string& backup, TouchedFolders& touched) {
    if (!platform::pathPresent(target) || platform::pathPresent(backup)) return platform::success();
    return moveInto(target, backup, touched);
}

// A folder the data folder lacks moves in whole from staging in one rename, with every file
// and folder in it: their staged copies are then gone, which is what marks them switched. The
// undo moves its files back one by one and removes it, as for a folder made empty.
Result switchFolder(const InstallPaths& paths, const JournalFolder& folder, TouchedFolders& touched) {
    const std::string target = paths.root + folder.name;
    if (platform::pathKind(target) == platform::PathKind::Directory) return platform::success();
    // A file standing where the package needs a folder.
    Result moved = backUp(target, paths.backup + folder.name, touched);
    if (!moved) return moved;
    const std::string staged = paths.staging + folder.name;
    touched.insert(parentOf(target));
    if (platform::pathKind(staged) == platform::PathKind::Directory) {
        Result whole = platform::moveFolderToAbsent(staged, target);
        touched.insert(parentOf(staged));
        return whole ? whole : platform::failure("cannot move " + staged + " to " + target + ": " + whole.reason);
    }
    Result made = platform::createDirectory(target);
    return made ? made : platform::failure("cannot make the folder " + target + ": " + made.reason);
}

Result switchFile(const InstallPaths& paths, const std::string& name, TouchedFolders& touched) {
    const std::string staged = paths.staging + name;
    const std::string target = paths.root + name;
    if (!platform::pathPresent(staged)) return platform::success();  // switched already
    // A folder of the installed game is never moved aside for a file: what it holds is not
    // the package's to drop.
    if (platform::pathKind(target) == platform::PathKind::Directory) {
        return platform::failure("a folder stands where the package puts the file " + target);
    }
    Result moved = backUp(target, paths.backup + name, touched);
    return moved ? moveInto(staged, target, touched) : moved;
}

Result flushAll(const TouchedFolders& touched) {
    for (const std::string& folder : touched) {
        Result flushed = platform::flushFolder(folder);
        if (!flushed) return flushed;
    }
    return platform::success();
}

Result writeFinalFile(const InstallPaths& paths, const JournalFinalFile& file, const InstallEvents& events) {
    TouchedFolders touched;
    const std::string target = paths.root + file.name;
    // A folder in the record's place stays; putting the record there then fails.
    Result written = platform::pathKind(target) == platform::PathKind::Directory
                         ? platform::success()
                         : backUp(target, paths.backup + file.name, touched);
    if (written) written = flushAll(touched);
    if (events.writingFinalFile) events.writingFinalFile(file.name);
    if (written) written = writeDurably(paths.root + file.name, paths.partial, paths.root, file.bytes);
    if (events.wroteFinalFile) events.wroteFinalFile(file.name, written);
    return written;
}

// The journal's removal is the step after which the new version stands, or the old one again.
Result finish(const InstallPaths& paths) {
    Result removed = platform::removeFile(paths.journal);
    if (!removed) return removed;
    Result flushed = platform::flushFolder(paths.root);
    if (!flushed) return flushed;
    return removeWork(paths);
}

Result unswitchFile(const InstallPaths& paths, const std::string& name) {
    const std::string staged = paths.staging + name;
    const std::string target = paths.root + name;
    const std::string backup = paths.backup + name;
    TouchedFolders touched;
    if (!platform::pathPresent(staged) && platform::pathPresent(target)) {
        Result moved = moveInto(target, staged, touched);
        if (!moved) return moved;
    }
    return platform::pathPresent(backup) ? moveInto(backup, target, touched) : platform::success();
}

Result unswitchFolder(const InstallPaths& paths, const JournalFolder& folder) {
    const std::string target = paths.root + folder.name;
    const std::string backup = paths.backup + folder.name;
    if (!folder.existed && platform::pathKind(target) == platform::PathKind::Directory) {
        Result removed = platform::removeEmptyFolder(target);
        if (!removed) return platform::failure("cannot remove the new folder " + target + ": " + removed.reason);
    }
    // A folder in the backup only holds the backups of files in it; a file there stood where
    // the package needed this folder.
    bool fileMovedAside = platform::pathPresent(backup) && platform::pathKind(backup) != platform::PathKind::Directory;
    TouchedFolders touched;
    return fileMovedAside ? moveInto(backup, target, touched) : platform::success();
}

Result unswitchFinalFile(const InstallPaths& paths, const JournalFinalFile& file) {
    const std::string target = paths.root + file.name;
    const std::string backup = paths.backup + file.name;
    TouchedFolders touched;
    if (platform::pathPresent(backup)) return moveInto(backup, target, touched);
    if (!file.existed && platform::pathPresent(target)) return platform::removeFile(target);
    return platform::success();
}

Result unswitchAll(const InstallPaths& paths, const InstallJournal& journal) {
    for (auto file = journal.finalFiles.rbegin(); file != journal.finalFiles.rend(); ++file) {
        Result undone = unswitchFinalFile(paths, *file);
        if (!undone) return undone;
    }
    for (auto file = journal.files.rbegin(); file != journal.files.rend(); ++file) {
        Result undone = unswitchFile(paths, *file);
        if (!undone) return undone;
    }
    for (auto folder = journal.folders.rbegin(); folder != journal.folders.rend(); ++folder) {
        Result undone = unswitchFolder(paths, *folder);
        if (!undone) return undone;
    }
    return platform::success();
}

// Every folder a listed entry lies in that is still there, in the data folder and in the backup.
TouchedFolders foldersOf(const InstallPaths& paths, const InstallJournal& journal) {
    TouchedFolders folders{paths.root};
    for (const JournalFolder& folder : journal.folders) {
        for (const std::string& path : {paths.root + folder.name, paths.backup + folder.name}) {
            if (platform::pathKind(path) == platform::PathKind::Directory) folders.insert(path + "/");
        }
    }
    return folders;
}

}  // namespace

InstallPaths installPathsFor(const std::string& dataFolder) {
    std::string root = dataFolder;
    if (root.empty() || (root.back() != '/' && root.back() != platform::pathSeparator)) root += '/';
    return {root, root + installwork::staging + "/", root + installwork::backup + "/", root + installwork::journal,
            root + installwork::partial};
}

Result switchIn(const InstallPaths& paths, const InstallJournal& journal, const InstallEvents& events) {
    TouchedFolders touched{paths.root};
    for (const JournalFolder& folder : journal.folders) {
        Result switched = switchFolder(paths, folder, touched);
        if (!switched) return switched;
    }
    for (const std::string& file : journal.files) {
        Result switched = switchFile(paths, file, touched);
        if (!switched) return switched;
    }
    // The moves reach the disk before the records that say the new version is in place.
    Result flushed = flushAll(touched);
    if (!flushed) return flushed;
    for (const JournalFinalFile& file : journal.finalFiles) {
        Result written = writeFinalFile(paths, file, events);
        if (!written) return written;
    }
    return finish(paths);
}

Result switchBack(const InstallPaths& paths, const InstallJournal& journal) {
    Result undone = unswitchAll(paths, journal);
    if (undone) undone = flushAll(foldersOf(paths, journal));
    return undone ? finish(paths) : undone;
}

Result removeWork(const InstallPaths& paths) {
    Result removed = platform::removeTree(paths.backup);
    if (removed) removed = platform::removeTree(paths.staging);
    if (removed) removed = platform::removeTree(paths.partial);
    if (removed) removed = platform::flushFolder(paths.root);
    return removed;
}

Result removeLinkedWorkFolders(const InstallPaths& paths) {
    for (const std::string& folder : {paths.backup, paths.staging}) {
        if (!platform::isLink(folder)) continue;
        Result removed = platform::removeTree(folder);
        if (!removed) return platform::failure("cannot remove the link " + folder + ": " + removed.reason);
    }
    return platform::success();
}
