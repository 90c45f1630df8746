// A file put together from written bytes and ranges copied from another file: what it holds,
// and its hash taken of that.
#include "update/assembled_file.h"

#include "install/digest.h"
#include "platform/files.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace {

using testsupport::TempDir;

std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

using File = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

// Copies longer than a copy step and a read-back piece, at offsets of no alignment, between
// written bytes.
TEST(AssembledFile, HoldsItsPiecesInOrderAndHashesWhatItHolds) {
    TempDir dir;
    const std::string source = randomBytes(40 << 20, 1);
    testsupport::writeFile(dir / "source", source);
    File in(platform::openFile(dir / "source", "rb"), std::fclose);
    ASSERT_TRUE(in);
    AssembledFile out;
    ASSERT_TRUE(out.create(dir / "out"));
    ASSERT_TRUE(out.append("head", 4));
    ASSERT_TRUE(out.appendCopy(in.get(), 12345, (36 << 20) + 7));
    ASSERT_TRUE(out.append("middle", 6));
    ASSERT_TRUE(out.appendCopy(in.get(), 1, 999));
    const std::string expected = "head" + source.substr(12345, (36 << 20) + 7) + "middle" + source.substr(1, 999);
    EXPECT_EQ(out.size(), expected.size());
    std::string sha256;
    ASSERT_TRUE(out.finish(sha256));
    EXPECT_EQ(sha256, hexDigest(Digest::Kind::Sha256, expected));
    ASSERT_TRUE(out.close());
    EXPECT_EQ(testsupport::readFile(dir / "out"), expected);
}

TEST(AssembledFile, ACopyPastTheSourcesEndFails) {
    TempDir dir;
    testsupport::writeFile(dir / "source", randomBytes(100000, 2));
    File in(platform::openFile(dir / "source", "rb"), std::fclose);
    AssembledFile out;
    ASSERT_TRUE(out.create(dir / "out"));
    EXPECT_FALSE(out.appendCopy(in.get(), 50000, 50001));
    EXPECT_FALSE(out.appendCopy(in.get(), 100001, 1));
    EXPECT_EQ(out.size(), 0u);
    EXPECT_TRUE(out.close());
}

}  // namespace
