// The folder lock on this system's real file system: one holder at a time, dropped by release
// or by the holder's end, and a failure that says why when there is no folder to lock.
#include "platform/files.h"
#include "platform/folder_lock.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <memory>

using namespace testsupport;
using platform::FolderLock;
using platform::Failure;

namespace {

std::string folderOf(const TempDir& dir) {
    return dir.path() + platform::pathSeparator;
}

}  // namespace

TEST(FolderLock, OneHolderAtATimeUntilReleaseOrEnd) {
    TempDir dir;
    const std::string folder = folderOf(dir);
    auto first = std::make_unique<FolderLock>();
    platform::Result taken = first->tryTake(folder);
    ASSERT_TRUE(taken.ok) << taken.reason;
    EXPECT_TRUE(first->held());
    EXPECT_TRUE(fileExists(folder + platform::folderLockName));

    auto second = std::make_unique<FolderLock>();
    platform::Result busy = second->tryTake(folder);
    EXPECT_EQ(busy.kind, Failure::Busy);
    EXPECT_FALSE(second->held());
    EXPECT_FALSE(busy.ok);
    EXPECT_NE(busy.reason.find(platform::folderLockName), std::string::npos) << busy.reason;

    first->release();
    EXPECT_FALSE(first->held());
    taken = second->tryTake(folder);
    ASSERT_TRUE(taken.ok) << taken.reason;
    EXPECT_EQ(first->tryTake(folder).kind, Failure::Busy);

    // The holder's end drops the lock; the file stays for the next one.
    second.reset();
    FolderLock third;
    taken = third.tryTake(folder);
    EXPECT_TRUE(taken.ok) << taken.reason;
    EXPECT_TRUE(fileExists(folder + platform::folderLockName));
}

// Taking it again while holding it keeps this holder the only one.
TEST(FolderLock, RetakeByTheHolderSucceeds) {
    TempDir dir;
    FolderLock lock, other;
    ASSERT_TRUE(lock.tryTake(folderOf(dir)).ok);
    platform::Result again = lock.tryTake(folderOf(dir));
    EXPECT_TRUE(again.ok) << again.reason;
    EXPECT_EQ(other.tryTake(folderOf(dir)).kind, Failure::Busy);
}

TEST(FolderLock, MissingFolderFailsWithAReason) {
    TempDir dir;
    FolderLock lock;
    const std::string missing = folderOf(dir) + "missing" + platform::pathSeparator;
    platform::Result failed = lock.tryTake(missing);
    EXPECT_EQ(failed.kind, Failure::Failed);
    EXPECT_FALSE(lock.held());
    EXPECT_FALSE(failed.reason.empty());
}
