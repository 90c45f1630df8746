/*
 * Prepares a scripted server that offers a package as an update, and starts that update in the
 * launcher by clicking a fixed cell once the offer shows.
 */
#include "tests/support/update_offer_test.h"

#include "tests/support/md5sum.h"
#include "update/update_query.h"

namespace testsupport {

namespace {

constexpr double updateNowColumn = 9, buttonRow = 12;

}  // namespace

// Members are built in declaration order: scratch exists before the package is made in it, and
// package before its MD5 is taken.
UpdateOfferTest::UpdateOfferTest(const std::vector<PackageFile>& files)
    : package(makePackage(scratch.path(), files)), newVersion(md5sumOf(package)) {}

void UpdateOfferTest::SetUp() {
    ASSERT_TRUE(server.isListening()) << "no loopback port to listen on";
    server.route(updateQuery(UpdateAction::Md5, "win_lite"), httpReply(200, newVersion));
    server.route(updateQuery(UpdateAction::Text, "win_lite"), httpReply(200, "VERSION 2"));
    server.route(updateQuery(UpdateAction::File, "win_lite"), httpReply(200, packageTarget));
    server.route(updateQuery(UpdateAction::Size, "win_lite"), httpReply(200, std::to_string(package.size())));
}

void UpdateOfferTest::startUpdate(LauncherWindow& launcher) {
    // A failed ASSERT leaves only this function; the calling test goes on.
    ASSERT_TRUE(launcher.waitForText("NEW UPDATE AVAILABLE")) << launcher.diagnosis();
    launcher.clickCell(updateNowColumn, buttonRow);
}

}  // namespace testsupport
