// The switch of a staged install: moving the staged package into the data folder as its
// journal lists it, and undoing that. Every step looks at the disk first, so both directions
// can be run again from any point where an earlier run stopped, and each is the other's
// inverse: an entry is switched when its staged file is gone, unswitched when it is there.
#pragma once

#include "install/install_journal.h"
#include "install/install_events.h"
#include "platform/result.h"

#include <string>

// Where a staged install keeps its work; every folder ends in "/".
struct InstallPaths {
    std::string root;  // the data folder
    std::string staging;
    std::string backup;
    std::string journal;
    std::string partial;
};

InstallPaths installPathsFor(const std::string& dataFolder);

// Moves every listed entry into place (the installed one into the backup), makes the folders,
// flushes the folders it touched, writes the final files, then removes the journal (the point
// after which the new version stands) and the backup and staging folders. Stops at the first
// step that fails, with that step's failure (DiskFull where the disk had no room).
platform::Result switchIn(const InstallPaths& paths, const InstallJournal& journal, const InstallEvents& events);

// Puts every switched entry back from the backup (the new one back into staging), then
// removes the journal and the work folders.
platform::Result switchBack(const InstallPaths& paths, const InstallJournal& journal);

// Removes the backup and staging folders and a partial file (never the journal).
platform::Result removeWork(const InstallPaths& paths);

// Removes the backup or the staging folder where it is a link (a symbolic link, a junction)
// rather than a folder of its own, as a link: nothing the journal names is then moved through it.
platform::Result removeLinkedWorkFolders(const InstallPaths& paths);
