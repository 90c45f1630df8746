// The starts of a newly active launcher version: the starter counts each one before it runs
// the version, the version marks the ones that reached their first frame and version check,
// and the starter rolls back a version that failed twice in a row. Every change goes through the
// pointer (version_pointer.h), replaced whole.
#pragma once

#include "platform/result.h"

#include <string>

// Failed starts in a row after which the starter makes the previous version active again.
inline constexpr unsigned failedStartsBeforeRollback = 2;
// Good starts after which the previous version is removed.
inline constexpr unsigned goodStartsBeforeCleanup = 3;

// The program the starter runs now, from the pointer in root: the active version, or, after
// failedStartsBeforeRollback failed starts in a row (or when its program is missing), the
// previous one, made active again with the failed version remembered as refused. While a
// previous version is kept, the start is counted as failed until the version marks it good.
// Without a readable pointer, the highest version folder that holds a program. Logs one line
// for a rollback and for a missing pointer. Empty when no version can be started. With counted
// false (the program is only asked for its version) nothing is counted or written.
std::string chooseVersionToStart(const std::string& root, bool counted = true);

// The running version reached its first frame and its version check: the failed starts are
// cleared and the good one counted; after goodStartsBeforeCleanup the previous version's folder
// is removed (the pointer first stops naming it). Nothing is written when version is not the
// active one or no previous version is kept, so that a settled install starts without a write.
platform::Result recordGoodStart(const std::string& root, const std::string& version);

// Removes every folder under versions/ that the pointer names neither as active nor as
// previous: work left by a fetch that was cut short, versions refused or replaced.
void removeUnnamedVersions(const std::string& root);
