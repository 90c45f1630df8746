// Whether a signed release is offered to this launcher: the record is asked for on the
// launcher's channel (the stable one when that channel has none), then its policy lines
// (rollout.h) decide beside its version. Runs in the version check, after the record's signature,
// type, serial and expiry were judged.
#pragma once

#include "net/http_response.h"
#include "update/release_record.h"
#include "update/rollout.h"
#include "update/update_query.h"

#include <cstdint>
#include <functional>
#include <string>

// The release query of packageType on server.channel: the stable channel's is the plain release
// query, byte for byte; another channel's adds "&channel=<name>", and a 404 there (no release on
// that channel) logs one line and asks the stable query instead.
HttpResponse askReleaseRecord(const UpdateServer& server, const std::string& packageType);

enum class OfferDecision {
    Offered,         // a newer release this launcher may install now
    Installed,       // the installed version: nothing to offer, halted or not
    Halted,          // stopped by its publisher for those who have not installed it
    OutsideRollout,  // this install's bucket is outside the rollout's current share
};

// What the offer needs from the launcher; the install id is asked for only when a rollout
// decides, so that a launcher meets no rollout makes no id.
struct OfferContext {
    bool installedThisVersion = false;
    std::int64_t now = 0;
    std::function<std::string()> installId;
};

// Decides, and logs one line for a release held back ("Release <v> halted: ..." or
// "Release <v> not offered to this install yet: ...").
OfferDecision decideOffer(const ReleaseRecord& record, const ReleasePolicy& policy, const OfferContext& context);

// Whether a record's channel may reach a launcher of channel: its own or the stable one, the
// fallback of every channel.
bool channelServes(const ReleasePolicy& policy, const std::string& channel);

// The min_launcher of an offered record when the running launcher is older (empty otherwise):
// the game's release then waits until the launcher has updated itself. Logs one line for it
// ("Release <v> held: launcher <running> is older than <minimum>, which it needs").
std::string launcherRequirement(const ReleaseRecord& record, const ReleasePolicy& policy, const std::string& running);
