/*
 * Turns the policy lines of a release record into a ReleasePolicy and works out whether an install
 * falls within a phased rollout. The schedule gives a share for the current time, the install's id
 * and the record's serial give a bucket, and the two are compared in basis points. Nothing here is
 * stored or random, so the same inputs give the same answer on every run. A policy line that is
 * present but does not read fails the whole policy instead of falling back to its default.
 */
#include "update/rollout.h"

#include <openssl/sha.h>

#include <cstdlib>

namespace {

bool allDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// "100", "0.5", "12.25" to basis points; nothing above 100 or with more than two decimals.
std::optional<std::uint32_t> readPercent(const std::string& text) {
    const std::size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string decimals = dot == std::string::npos ? "" : text.substr(dot + 1);
    // Digits are needed on both sides of a dot, so ".5" and "5." are refused. The length limits
    // also keep the atoi calls below in range.
    if (!allDigits(whole) || whole.size() > 3 || (dot != std::string::npos && !allDigits(decimals)) ||
        decimals.size() > 2) {
        return std::nullopt;
    }
    std::uint32_t points = static_cast<std::uint32_t>(std::atoi(whole.c_str())) * 100;
    // A single decimal is padded to two: "0.5" gives "50" and so 50 points, while "12.25" gives
    // 1200 + 25 = 1225.
    if (!decimals.empty()) points += static_cast<std::uint32_t>(std::atoi((decimals + "0").substr(0, 2).c_str()));
    // Three digits allow up to 999, and "100.01" comes to 10001, so the upper bound is tested on
    // the sum.
    if (points > 10000) return std::nullopt;
    return points;
}

std::optional<RolloutStep> readStep(const std::string& text) {
    const std::size_t at = text.find("%@");
    if (at == std::string::npos) return std::nullopt;
    std::optional<std::uint32_t> points = readPercent(text.substr(0, at));
    RolloutStep step;
    if (!points || !readRecordTimestamp(text.substr(at + 2), step.from)) return std::nullopt;
    step.basisPoints = *points;
    return step;
}

bool readVersion(const std::string& text, unsigned long parts[3]) {
    std::size_t begin = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t end = i < 2 ? text.find('.', begin) : text.size();
        if (end == std::string::npos) return false;
        const std::string part = text.substr(begin, end - begin);
        // Nine digits fit even where unsigned long has 32 bits.
        if (!allDigits(part) || part.size() > 9) return false;
        parts[i] = std::strtoul(part.c_str(), nullptr, 10);
        begin = end + 1;
    }
    return true;
}

}  // namespace

bool isChannelName(const std::string& name) {
    return !name.empty() && name.size() <= 32 &&
           name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_-") == std::string::npos;
}

std::optional<std::vector<RolloutStep>> parseRolloutSchedule(const std::string& text) {
    std::vector<RolloutStep> steps;
    std::size_t begin = 0;
    // The bound is inclusive so that an empty text or a trailing space yields an empty step, which
    // readStep refuses. A schedule that is returned therefore has at least one step.
    while (begin <= text.size()) {
        std::size_t end = text.find(' ', begin);
        if (end == std::string::npos) end = text.size();
        std::optional<RolloutStep> step = readStep(text.substr(begin, end - begin));
        // Times must rise strictly, because rolloutShareAt stops at the first step still to come.
        if (!step || (!steps.empty() && step->from <= steps.back().from)) return std::nullopt;
        steps.push_back(*step);
        begin = end + 1;
    }
    return steps;
}

std::optional<ReleasePolicy> readReleasePolicy(const ReleaseRecord& record) {
    ReleasePolicy policy;
    const auto& fields = record.otherFields;
    if (auto found = fields.find("channel"); found != fields.end()) {
        if (!isChannelName(found->second)) return std::nullopt;
        policy.channel = found->second;
    }
    if (auto found = fields.find("rollout"); found != fields.end()) {
        policy.rollout = parseRolloutSchedule(found->second);
        if (!policy.rollout) return std::nullopt;
    }
    if (auto found = fields.find("halt"); found != fields.end()) {
        if (found->second != "1") return std::nullopt;
        policy.halted = true;
    }
    if (auto found = fields.find("min_launcher"); found != fields.end()) {
        // Comparing the version with itself is only a test that it reads as X.Y.Z.
        if (!compareVersions(found->second, found->second)) return std::nullopt;
        policy.minLauncher = found->second;
    }
    if (auto found = fields.find("min_game_serial"); found != fields.end()) {
        if (!allDigits(found->second) || found->second.size() > 19) return std::nullopt;
        policy.minGameSerial = std::strtoull(found->second.c_str(), nullptr, 10);
    }
    return policy;
}

std::uint32_t rolloutShareAt(const std::vector<RolloutStep>& steps, std::int64_t now) {
    std::uint32_t share = 0;
    for (const RolloutStep& step : steps) {
        // A step counts from its exact second. With 1000 points from time 100 and 10000 from time
        // 200, the share is 0 at 99, 1000 at 100 and 10000 at 200.
        if (step.from > now) break;
        share = step.basisPoints;
    }
    return share;
}

std::uint32_t rolloutBucket(const std::string& installId, std::uint64_t serial) {
    // The serial is part of the hash, so an install draws a new bucket for each serial. Changing
    // this text or the arithmetic below would move installs in and out of running rollouts.
    const std::string input = installId + ":" + std::to_string(serial);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    std::uint64_t value = 0;
    // Takes the first eight bytes with the highest first, so the bucket does not depend on the
    // machine's byte order.
    for (int i = 0; i < 8; ++i) value = value << 8 | digest[i];
    return static_cast<std::uint32_t>(value % 10000);
}

std::string shareText(std::uint32_t basisPoints) {
    std::string text = std::to_string(basisPoints / 100);
    if (const std::uint32_t rest = basisPoints % 100) {
        // The tens digit is written even when it is 0: 1005 becomes "10.05%". A last digit of 0 is
        // dropped, so 50 becomes "0.5%".
        text += "." + std::to_string(rest / 10);
        if (rest % 10) text += std::to_string(rest % 10);
    }
    return text + "%";
}

std::optional<int> compareVersions(const std::string& left, const std::string& right) {
    unsigned long a[3], b[3];
    if (!readVersion(left, a) || !readVersion(right, b)) return std::nullopt;
    for (int i = 0; i < 3; ++i) {
        // The first differing part decides, as numbers and not as text: 1.10.0 is above 1.9.0.
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}
