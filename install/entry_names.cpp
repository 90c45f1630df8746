/*
 * Judges the text of a relative name before it is used below the destination. entryNameRefusal()
 * first rejects names that could escape, then checks the first real component against the reserved
 * work names; an empty answer means accepted.
 */
#include "install/entry_names.h"

#include "install/work_names.h"
#include "platform/files.h"

#include <cctype>

namespace {

// Compares whole components, so "a/../b" is caught while "a..b" passes. After a trailing slash
// start equals the name's size, which compare() accepts as an empty piece.
bool hasDotDotComponent(const std::string& name) {
    std::size_t start = 0;
    for (;;) {
        std::size_t end = name.find('/', start);
        if (name.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) {
            return true;
        }
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

// Names that, appended to the destination, could reach outside it on some system: a ".."
// component, an absolute name, a drive letter, or, where it separates folders, a backslash.
bool mayLeaveDestination(const std::string& name) {
    if (platform::backslashSeparatesFolders && name.find('\\') != std::string::npos) return true;
    if (!name.empty() && name[0] == '/') return true;
    // The cast keeps isalpha defined for bytes above 127 where char is signed.
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) return true;
    return hasDotDotComponent(name);
}

}  // namespace

std::string topComponent(const std::string& name) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = name.find('/', start);
        const std::string component = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // ".//a/b" skips "." and the empty piece and yields "a", so such a prefix cannot hide a
        // work name.
        if (!component.empty() && component != ".") return component;
        if (end == std::string::npos) return std::string();
        start = end + 1;
    }
}

std::string entryNameRefusal(const std::string& name) {
    if (mayLeaveDestination(name)) return "the name could lead outside the data folder";
    if (installwork::isWorkName(topComponent(name))) return "the name is one the launcher keeps its install work under";
    return std::string();
}
