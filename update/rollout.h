// What a signed release record says about who is offered it, beside what it installs: its
// channel, a phased rollout, a halt and the minimum versions it needs. The lines are signed like
// every other line of the record (see release_record.h):
//
//   channel=<name>         the channel the record was published on; absent: "stable"
//   rollout=<step> ...     steps "<percent>%@<YYYY-MM-DDTHH:MM:SSZ>", separated by one space,
//                          times rising; the percent is 0 to 100 with at most two decimals.
//                          Before the first step no one is offered the release; absent: everyone.
//   halt=1                 the release is offered to no one; whoever installed it keeps it
//   min_launcher=X.Y.Z     a launcher older than this updates itself first
//   min_game_serial=<N>    an installed game of a lower serial may no longer be played offline
//
// Which installs a rollout share takes is decided by a bucket: a hash of the install's id and
// the record's serial, so the same install stays in as the share grows, and each release draws
// its own first players.
#pragma once

#include "update/release_record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* stableChannel = "stable";

struct RolloutStep {
    std::uint32_t basisPoints = 0;  // hundredths of a percent: 0 to 10000
    std::int64_t from = 0;          // seconds since 1970-01-01 UTC
};

struct ReleasePolicy {
    std::string channel = stableChannel;
    std::optional<std::vector<RolloutStep>> rollout;  // none: offered to everyone at once
    bool halted = false;
    std::optional<std::string> minLauncher;           // "X.Y.Z" as written
    std::uint64_t minGameSerial = 0;                  // 0: none
};

// Whether a channel name is one a build setting, a query or a publisher may use: 1 to 32 of
// a-z 0-9 _ -.
bool isChannelName(const std::string& name);

// A rollout line's steps; nothing when it does not read (a bad step, times not rising).
std::optional<std::vector<RolloutStep>> parseRolloutSchedule(const std::string& text);

// The record's policy lines; nothing when one of them does not read.
std::optional<ReleasePolicy> readReleasePolicy(const ReleaseRecord& record);

// The share of installs offered the release at now, in basis points.
std::uint32_t rolloutShareAt(const std::vector<RolloutStep>& steps, std::int64_t now);

// The install's bucket for a record of this serial: 0 to 9999, spread evenly over install ids.
std::uint32_t rolloutBucket(const std::string& installId, std::uint64_t serial);

// Whether an install of this bucket is within a share: a share of 0 takes none, 10000 takes all.
inline bool bucketWithinShare(std::uint32_t bucket, std::uint32_t share) {
    return bucket < share;
}

// A share as a player reads it: "10%", "0.5%", "12.25%".
std::string shareText(std::uint32_t basisPoints);

// Compares two versions "X.Y.Z" number by number: -1, 0 or 1; nothing when one does not read.
std::optional<int> compareVersions(const std::string& left, const std::string& right);
