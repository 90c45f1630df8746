// The journal of a staged install: what the switch into the data folder moves, written before
// the first move, so that a switch cut short (power, a killed process) can be finished or
// undone from it at the next start.
#pragma once

#include "platform/result.h"

#include <optional>
#include <string>
#include <vector>

struct JournalFolder {
    std::string name;      // relative to the data folder, no trailing "/"
    bool existed = false;  // a folder stood there before the switch
};

// A file the install writes itself once the package's entries are in place (the release
// record, the version record), whole bytes and all.
struct JournalFinalFile {
    std::string name;
    std::string bytes;
    bool existed = false;  // something stood at its name before the switch
};

struct InstallJournal {
    std::vector<JournalFolder> folders;  // a folder before the folders in it
    std::vector<std::string> files;      // the package's files, relative, in the archive's order
    std::vector<JournalFinalFile> finalFiles;  // in the order they are written
};

// The journal as bytes: a header line, then one record a line, every name and content as
// "<decimal length>:<bytes>" so that any byte (a line end, a NUL) in them is carried safely,
// then an end line. A journal cut short lacks the end line and reads as damaged.
std::string encodeJournal(const InstallJournal& journal);

// nullopt when text is not a whole journal, or when one of its names breaks entryNameRefusal's
// rules or names the data folder itself.
std::optional<InstallJournal> decodeJournal(const std::string& text);

// Puts bytes at path in one step: written to partialPath (in the same folder), flushed to the
// disk, renamed over path, and the folder flushed. A failure removes the partial file and
// leaves what stood at path; the failure's kind is DiskFull when the disk had no room.
platform::Result writeDurably(const std::string& path, const std::string& partialPath, const std::string& folder,
                              const std::string& bytes);
