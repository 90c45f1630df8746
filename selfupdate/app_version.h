// A launcher version, X.Y.Z: three decimal numbers, compared number by number.
#pragma once

#include <optional>
#include <string>

struct AppVersion {
    unsigned long major = 0;
    unsigned long minor = 0;
    unsigned long patch = 0;
};

// The version text as publishers and builds write it: three numbers of 1 to 9 digits, no
// leading zero (so that one version has one spelling and one folder), dots between. Nothing
// for anything else.
std::optional<AppVersion> parseAppVersion(const std::string& text);

bool operator<(const AppVersion& a, const AppVersion& b);

// Whether candidate is a version and higher than current (which must be one too).
bool isHigherVersion(const std::string& candidate, const std::string& current);
