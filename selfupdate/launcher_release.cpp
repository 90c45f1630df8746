/*
 * The shared record judgement comes first, then the version rules in turn, and the first that
 * applies settles the offer. A release is handed over only when no rule objects.
 */
#include "selfupdate/launcher_release.h"

#include "selfupdate/app_version.h"

LauncherOffer judgeLauncherRelease(const std::string& text, const LauncherReleaseRules& rules) {
    LauncherOffer offer;
    RecordJudgement judged = judgeReleaseRecord(text, rules.record);
    if (judged.verdict != RecordVerdict::Accepted) {
        offer.refusal = refusalMessage(judged.verdict);
        return offer;
    }
    const ReleaseRecord& record = judged.release->record();
    offer.version = record.appVersion;
    if (!parseAppVersion(record.appVersion)) {
        offer.refusal = "no app_version X.Y.Z in the record";
    } else if (record.appVersion == rules.runningVersion) {
        return offer;
    } else if (!isHigherVersion(record.appVersion, rules.runningVersion)) {
        offer.refusal = "not higher than the running " + rules.runningVersion;
    } else if (!rules.refusedVersion.empty() &&
               !(record.serial > rules.refusedSerial && isHigherVersion(record.appVersion, rules.refusedVersion))) {
        // If 1.2.0 from serial 7 was rolled back, 1.2.1 from serial 8 passes, but 1.2.0 from
        // serial 8 and 1.2.1 from serial 7 both end here.
        offer.refusal = "rolled back before: " + rules.refusedVersion + " failed to start";
    } else {
        offer.release = std::move(judged.release);
    }
    return offer;
}
