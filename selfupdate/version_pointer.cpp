/*
 * Turns a VersionPointer into text and back, builds the paths under the versions root, and tells
 * whether a running program lies in such a root. A read takes the whole file through parsePointer,
 * which yields a complete pointer or nothing. A write goes the other way: formatPointer, then a
 * flushed file beside the pointer, then a replace. Nothing is kept in memory between calls, so a
 * caller changes the pointer by reading it, editing the struct and writing it all back. Paths are
 * joined by plain appending, so root must already end in a separator.
 */
#include "selfupdate/version_pointer.h"

#include "platform/files.h"
#include "selfupdate/app_version.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>

namespace {

const std::string firstLine = "kelvarin-launcher-pointer 1";

// The 19 digit limit keeps strtoull from overflowing: 9999999999999999999 still fits in 64 bits,
// while some 20 digit numbers do not. The digit check also refuses the signs and leading spaces
// that strtoull would accept. On failure value is left as it was.
bool readCount(const std::string& text, std::uint64_t& value) {
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

bool versionOrEmpty(const std::string& text) {
    return text.empty() || parseAppVersion(text).has_value();
}

// The names written here must match those parsePointer looks up. The space in the refused line is
// written even with no refused version ("refused= 0"), because the parser needs it.
std::string formatPointer(const VersionPointer& pointer) {
    std::ostringstream text;
    text << firstLine << "\n"
         << "active=" << pointer.active << "\n"
         << "serial=" << pointer.serial << "\n"
         << "previous=" << pointer.previous << "\n"
         << "previous_serial=" << pointer.previousSerial << "\n"
         << "failed_starts=" << pointer.failedStarts << "\n"
         << "good_starts=" << pointer.goodStarts << "\n"
         << "refused=" << pointer.refusedVersion << " " << pointer.refusedSerial << "\n";
    return text.str();
}

std::optional<VersionPointer> parsePointer(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != firstLine) return std::nullopt;
    // Fields are looked up by name, so their order does not matter here, unknown names are ignored
    // and the last of a repeated name wins. A missing number reads as empty text, which readCount
    // refuses.
    std::map<std::string, std::string> fields;
    while (std::getline(lines, line)) {
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) return std::nullopt;
        fields[line.substr(0, equals)] = line.substr(equals + 1);
    }
    VersionPointer pointer;
    std::uint64_t failed = 0, good = 0;
    const std::string refused = fields["refused"];
    const std::size_t space = refused.find(' ');
    pointer.active = fields["active"];
    pointer.previous = fields["previous"];
    pointer.refusedVersion = refused.substr(0, space);
    // The test for the space must come before the substr after it: npos + 1 is 0, so without a
    // space the whole text would be read as the serial.
    const bool read = parseAppVersion(pointer.active) && versionOrEmpty(pointer.previous) &&
                      versionOrEmpty(pointer.refusedVersion) && space != std::string::npos &&
                      readCount(refused.substr(space + 1), pointer.refusedSerial) &&
                      readCount(fields["serial"], pointer.serial) &&
                      readCount(fields["previous_serial"], pointer.previousSerial) &&
                      readCount(fields["failed_starts"], failed) && readCount(fields["good_starts"], good);
    if (!read) return std::nullopt;
    // Capped before the cast, since a larger count could wrap when narrowed: 4294967296 would
    // become 0 in a 32-bit unsigned.
    pointer.failedStarts = static_cast<unsigned>(std::min<std::uint64_t>(failed, 1000));
    pointer.goodStarts = static_cast<unsigned>(std::min<std::uint64_t>(good, 1000));
    return pointer;
}

platform::Result writeNewFile(const std::string& path, const std::string& bytes) {
    std::FILE* file = platform::createNewFile(path);
    if (!file) return platform::lastSystemError();
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The system's error is taken before fclose, which could replace it.
    platform::Result result = written ? platform::flushFile(file) : platform::lastSystemError();
    std::fclose(file);
    return result;
}

}  // namespace

std::string versionsFolder(const std::string& root) {
    return root + "versions" + platform::pathSeparator;
}

std::string versionFolder(const std::string& root, const std::string& version) {
    return versionsFolder(root) + version + platform::pathSeparator;
}

std::string versionProgram(const std::string& root, const std::string& version) {
    return versionFolder(root, version) + platform::programFileName(launcherProgramStem);
}

std::optional<VersionPointer> readVersionPointer(const std::string& root) {
    const std::string text = platform::readWholeFile(root + pointerFileName);
    if (text.empty()) return std::nullopt;
    return parsePointer(text);
}

platform::Result writeVersionPointer(const std::string& root, const VersionPointer& pointer, PointerWrite write) {
    const std::string path = root + pointerFileName, written = path + ".new";
    platform::Result made = writeNewFile(written, formatPointer(pointer));
    if (!made) return made;
    platform::Result moved = withDeniedRetries([&] { return platform::replaceFile(written, path); });
    // The old pointer is still in place here. The caller gets the failure of the move, whatever
    // the removal returns.
    if (!moved) {
        (void)platform::removeFile(written);
        return moved;
    }
    // A failed folder flush is returned as a failure although the new pointer has already been
    // moved into place.
    return write == PointerWrite::Lasting ? platform::flushFolder(root) : platform::success();
}

std::string versionsRootOfProgram(const std::string& program, const std::string& version) {
    const std::string tail = std::string("versions") + platform::pathSeparator + version + platform::pathSeparator +
                             platform::programFileName(launcherProgramStem);
    // The <= leaves at least one character for root, so root.back() below is never called on an
    // empty string.
    if (program.size() <= tail.size() || program.compare(program.size() - tail.size(), tail.size(), tail) != 0)
        return std::string();
    const std::string root = program.substr(0, program.size() - tail.size());
    // The tail can also match in the middle of a folder name:
    // /opt/oldversions/1.2.3/kelvarin-launcher would give the root /opt/old, which is refused
    // here.
    if (root.back() != platform::pathSeparator) return std::string();
    return platform::pathPresent(root + pointerFileName) ? root : std::string();
}
