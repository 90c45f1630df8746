// The folder lock on this system's real file system: one holder at a time, dropped by release
// or by the holder's end, and a failure that says why when there is no folder to lock.
#include "platform/files.h"
#include "platform/folder_lock.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <memory>

using namespace testsupport;
using platform::FolderLock;
using platform::LockOutcome;

namespace {

std::string folderOf(const TempDir& dir) {
    return dir.path() + platform::pathSeparator;
}

}  // namespace

TEST(FolderLock, OneHolderAtATimeUntilReleaseOrEnd) {
    TempDir dir;
    const std::string folder = folderOf(dir);
    auto first = std::make_unique<FolderLock>();
    ASSERT_EQ(first->tryTake(folder), LockOutcome::Taken) << first->lastResult().reason;
    EXPECT_TRUE(first->held());
    EXPECT_TRUE(fileExists(folder + platform::folderLockName));

    auto second = std::make_unique<FolderLock>();
    EXPECT_EQ(second->tryTake(folder), LockOutcome::HeldElsewhere);
    EXPECT_FALSE(second->held());
    EXPECT_FALSE(second->lastResult().ok);
    EXPECT_NE(second->lastResult().reason.find(platform::folderLockName), std::string::npos)
        << second->lastResult().reason;

    first->release();
    EXPECT_FALSE(first->held());
    ASSERT_EQ(second->tryTake(folder), LockOutcome::Taken) << second->lastResult().reason;
    EXPECT_EQ(first->tryTake(folder), LockOutcome::HeldElsewhere);

    // The holder's end drops the lock; the file stays for the next one.
    second.reset();
    FolderLock third;
    EXPECT_EQ(third.tryTake(folder), LockOutcome::Taken) << third.lastResult().reason;
    EXPECT_TRUE(fileExists(folder + platform::folderLockName));
}

// Taking it again while holding it keeps this holder the only one.
TEST(FolderLock, RetakeByTheHolderSucceeds) {
    TempDir dir;
    FolderLock lock, other;
    ASSERT_EQ(lock.tryTake(folderOf(dir)), LockOutcome::Taken);
    EXPECT_EQ(lock.tryTake(folderOf(dir)), LockOutcome::Taken) << lock.lastResult().reason;
    EXPECT_EQ(other.tryTake(folderOf(dir)), LockOutcome::HeldElsewhere);
}

TEST(FolderLock, MissingFolderFailsWithAReason) {
    TempDir dir;
    FolderLock lock;
    const std::string missing = folderOf(dir) + "missing" + platform::pathSeparator;
    EXPECT_EQ(lock.tryTake(missing), LockOutcome::Failed);
    EXPECT_FALSE(lock.held());
    EXPECT_FALSE(lock.lastResult().reason.empty());
}
