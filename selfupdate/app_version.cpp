/*
 * Splits the text at its first two dots, checks each part strictly and compares the numbers in
 * order of weight, so 1.10.0 ranks above 1.9.0.
 */
#include "selfupdate/app_version.h"

#include <cstdlib>
#include <tuple>

namespace {

bool readNumber(const std::string& text, unsigned long& value) {
    // Nine digits reach at most 999999999, which fits a 32-bit unsigned long, so strtoul cannot
    // overflow.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    if (text.size() > 1 && text[0] == '0') return false;
    value = std::strtoul(text.c_str(), nullptr, 10);
    return true;
}

}  // namespace

std::optional<AppVersion> parseAppVersion(const std::string& text) {
    const std::size_t first = text.find('.');
    const std::size_t second = first == std::string::npos ? first : text.find('.', first + 1);
    if (second == std::string::npos) return std::nullopt;
    AppVersion version;
    if (!readNumber(text.substr(0, first), version.major) ||
        !readNumber(text.substr(first + 1, second - first - 1), version.minor) ||
        !readNumber(text.substr(second + 1), version.patch)) {
        return std::nullopt;
    }
    return version;
}

bool operator<(const AppVersion& a, const AppVersion& b) {
    return std::tie(a.major, a.minor, a.patch) < std::tie(b.major, b.minor, b.patch);
}

bool isHigherVersion(const std::string& candidate, const std::string& current) {
    const std::optional<AppVersion> offered = parseAppVersion(candidate), running = parseAppVersion(current);
    return offered && running && *running < *offered;
}
