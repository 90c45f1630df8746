/*
 * Fetches the text of a signed release record and, once a caller has read it into a record and a
 * policy, answers whether this install may have it. The channel, the halt and rollout, and the
 * launcher's age are judged by separate functions. They share no state and work only from what
 * they are passed.
 */
#include "update/release_offer.h"

#include <cstdio>

HttpResponse askReleaseRecord(const UpdateServer& server, const std::string& packageType) {
    const std::string query = updateQuery(UpdateAction::Release, packageType);
    if (server.channel == stableChannel || server.channel.empty()) return askUpdateServerAt(server, query);
    HttpResponse answer = askUpdateServerAt(server, query + "&channel=" + server.channel);
    // Only a 404 leads to the stable query. Any other status, a failure included, goes back to the
    // caller as it is.
    if (answer.getStatus() != 404) return answer;
    std::printf("No release on channel %s: asking the stable channel\n", server.channel.c_str());
    return askUpdateServerAt(server, query);
}

OfferDecision decideOffer(const ReleaseRecord& record, const ReleasePolicy& policy, const OfferContext& context) {
    // Tested before the halt, so an install already on a halted version gets Installed and logs
    // nothing.
    if (context.installedThisVersion) return OfferDecision::Installed;
    if (policy.halted) {
        std::printf("Release %s halted: not offered\n", record.version.c_str());
        return OfferDecision::Halted;
    }
    if (!policy.rollout) return OfferDecision::Offered;
    const std::uint32_t share = rolloutShareAt(*policy.rollout, context.now);
    // The share is looked at first: a rollout at 0% or at 100% needs no id.
    if (share >= 10000) return OfferDecision::Offered;
    // The share counts in ten-thousandths, so 2500 means 25%. At 0 the && stops before installId
    // is called.
    if (share > 0 && bucketWithinShare(rolloutBucket(context.installId(), record.serial), share)) {
        return OfferDecision::Offered;
    }
    std::printf("Release %s not offered to this install yet: rollout at %s\n", record.version.c_str(),
                shareText(share).c_str());
    return OfferDecision::OutsideRollout;
}

bool channelServes(const ReleasePolicy& policy, const std::string& channel) {
    return policy.channel == stableChannel || policy.channel == channel;
}

std::string launcherRequirement(const ReleaseRecord& record, const ReleasePolicy& policy, const std::string& running) {
    // A running version that does not read (a hand-made build) is not held back by a number.
    if (!policy.minLauncher || compareVersions(running, *policy.minLauncher).value_or(0) >= 0) return std::string();
    std::printf("Release %s held: launcher %s is older than %s, which it needs\n", record.version.c_str(),
                running.c_str(), policy.minLauncher->c_str());
    return *policy.minLauncher;
}
