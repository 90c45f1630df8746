// The versions of a per-user launcher install, side by side, and the pointer that names the
// active one. The versions root (ending in a separator) holds
//
//   versions/<X.Y.Z>/kelvarin-launcher[.exe]   one folder per version, each a whole program
//   versions/<X.Y.Z>/launcher-release.txt      the signed record a fetched version came with
//   active                                     the pointer, replaced in one step
//
// The pointer is UTF-8 text, one field a line, in this order:
//
//   kelvarin-launcher-pointer 1
//   active=<X.Y.Z>             the version the starter runs
//   serial=<decimal>           the serial of the record it came with; 0: installed by hand
//   previous=<X.Y.Z or empty>  the version before it, kept until the active one started well
//   previous_serial=<decimal>
//   failed_starts=<decimal>    starts of the active version since the switch that never marked
//                              a good start (its first frame and its version check)
//   good_starts=<decimal>      starts that did
//   refused=<X.Y.Z or empty> <serial>  a version rolled back, and the serial that offered it
//
// Both the starter (counting starts, rolling back) and the running launcher (marking a good
// start, switching to a new version) replace it; each write is whole, so a kill at any moment
// leaves the old pointer or the new one.
#pragma once

#include "platform/result.h"

#include <cstdint>
#include <optional>
#include <string>

struct VersionPointer {
    std::string active;
    std::uint64_t serial = 0;
    std::string previous;
    std::uint64_t previousSerial = 0;
    unsigned failedStarts = 0;
    unsigned goodStarts = 0;
    std::string refusedVersion;
    std::uint64_t refusedSerial = 0;
};

// The pointer's file name inside the versions root.
inline constexpr const char* pointerFileName = "active";
// The program's name (without the system's suffix) inside a version's folder.
inline constexpr const char* launcherProgramStem = "kelvarin-launcher";
// The record a fetched version came with, inside its folder.
inline constexpr const char* launcherRecordName = "launcher-release.txt";

// versions root + "versions" + separator.
std::string versionsFolder(const std::string& root);
// The folder of version, ending in a separator.
std::string versionFolder(const std::string& root, const std::string& version);
// The program of version.
std::string versionProgram(const std::string& root, const std::string& version);

// The pointer in root; nothing when it is missing or does not read (an active version that is
// not X.Y.Z, a missing field).
std::optional<VersionPointer> readVersionPointer(const std::string& root);

// How far a write of the pointer reaches the disk before it returns. Either way its content is
// on the disk before it is moved into place, so that a power cut leaves the old pointer or the
// new one, never a torn one.
enum class PointerWrite {
    // A change of the version that runs (a switch, a rollback, a removal): the move is put on
    // the disk too, so that it lasts whatever happens next.
    Lasting,
    // A start counted, failed or good: the move reaches the disk with the system's next
    // write-back. A power cut before it loses this one count; the start pays one flush, not two.
    Counting,
};

// Writes the pointer beside its place, puts it on the disk and moves it into place in one
// step (retrying a denied replace for a bounded time, see withDeniedRetries).
platform::Result writeVersionPointer(const std::string& root, const VersionPointer& pointer,
                                     PointerWrite write = PointerWrite::Lasting);

// Runs step until it succeeds, fails for want of room, or has been denied for about two
// seconds (an antivirus or another program holding the file a moment): the last failure then.
template <typename Step>
platform::Result withDeniedRetries(Step step);

// The root of a per-user install whose version folder holds program (the running launcher):
// <root>/versions/<version>/<program>; empty when program does not lie so, or root has no
// pointer.
std::string versionsRootOfProgram(const std::string& program, const std::string& version);

#include "platform/own_program.h"

template <typename Step>
platform::Result withDeniedRetries(Step step) {
    platform::Result result = step();
    for (int attempt = 1; !result && result.kind != platform::Failure::DiskFull && attempt < 40; ++attempt) {
        platform::pause(50);
        result = step();
    }
    return result;
}
