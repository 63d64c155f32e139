/*
 * Tests positioned block reads and writes, with and without their range lock, and the 64-bit seek
 * helper, against a 1000-byte file of 'a'. Two handles on the same file let one hold a lock while
 * the other is refused or allowed through.
 */
#include "store/blockio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "common/testsupport/test_support.h"

namespace quorin {
namespace {

class BlockIo : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::WriteFile(path_, std::string(1000, 'a'));
    // Opened twice rather than duplicated, so the tests treat the two handles as separate lock
    // holders.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    other_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
    ASSERT_GE(other_, 0);
  }
  void TearDown() override {
    ::close(fd_);
    ::close(other_);
  }
  testing::TempDir dir_;
  std::string path_ = dir_.File("blocks");
  int fd_ = -1;
  int other_ = -1;
  FileSystem& fs_ = DefaultFileSystem();
};

TEST_F(BlockIo, WritesAndReadsAtOffsets) {
  for (bool useLock : {false, true}) {
    const std::string data = useLock ? "locked" : "plain!";
    // Written through one handle and read back through the other at offset 500, so the bytes reach
    // the file itself.
    ASSERT_TRUE(WriteBlockAt(fs_, fd_, 6, data.data(), useLock, 500));
    char back[6] = {};
    ASSERT_TRUE(ReadBlockAt(fs_, other_, 6, back, useLock, 500));
    EXPECT_EQ(std::string(back, 6), data);
  }
  // Writing past the end grows the file.
  ASSERT_TRUE(WriteBlockAt(fs_, fd_, 4, "tail", true, 1000));
  // 4 bytes written at offset 1000 give 1000 + 4 = 1004.
  EXPECT_EQ(FileSizeOfHandle(fs_, fd_), 1004);
}

TEST_F(BlockIo, FailuresAreFalseResults) {
  char buf[16];
  // From offset 995 only 5 of the 16 bytes exist; a short read is a failure, not a partial result.
  EXPECT_FALSE(ReadBlockAt(fs_, fd_, 16, buf, false, 995)) << "short read";
  EXPECT_FALSE(ReadBlockAt(fs_, fd_, 16, buf, true, 995)) << "short read under the lock";
  EXPECT_FALSE(ReadBlockAt(fs_, fd_, 4, buf, false, -1));
  EXPECT_FALSE(ReadBlockAt(fs_, -1, 4, buf, false, 0));
  EXPECT_FALSE(WriteBlockAt(fs_, -1, 4, buf, true, 0));
  const int readOnly = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_FALSE(WriteBlockAt(fs_, readOnly, 4, "xxxx", false, 0));
  // A write lock cannot be taken through a read-only handle: refused at once.
  EXPECT_FALSE(WriteBlockAt(fs_, readOnly, 4, "xxxx", true, 0));
  ::close(readOnly);
  // None of the refused writes changed a byte.
  EXPECT_EQ(testing::ReadFile(path_), std::string(1000, 'a'));
  EXPECT_EQ(FileSizeOfHandle(fs_, -1), -1);
}

TEST_F(BlockIo, HeldLockIsRetriedThenRefused) {
  // other_ now holds a write lock on bytes 100..149; the locked read of 120..129 overlaps it.
  ASSERT_EQ(TryLockRange(fs_, other_, F_WRLCK, 100, 50), 0);
  char buf[10];
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ReadBlockAt(fs_, fd_, 10, buf, true, 120));
  // 100 pauses of 1 ms lie between the 101 tries.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  // Bytes 145..154 overlap the held range too, so the locked write is refused.
  EXPECT_FALSE(WriteBlockAt(fs_, fd_, 10, "0123456789", true, 145));
  // Locks are advisory: a transfer without the lock goes through at once.
  EXPECT_TRUE(ReadBlockAt(fs_, fd_, 10, buf, false, 120));
  // Ranges that do not overlap are free.
  EXPECT_TRUE(WriteBlockAt(fs_, fd_, 10, "0123456789", true, 150));

  // Once other_ releases the range, the same locked read succeeds.
  ASSERT_EQ(TryLockRange(fs_, other_, F_UNLCK, 100, 50), 0);
  EXPECT_TRUE(ReadBlockAt(fs_, fd_, 10, buf, true, 120));
}

TEST_F(BlockIo, ReadersShareTheRangeButKeepWritersOut) {
  // A read lock on 0..99 lets another locked read share the range but refuses a locked write.
  ASSERT_EQ(TryLockRange(fs_, other_, F_RDLCK, 0, 100), 0);
  char buf[10];
  EXPECT_TRUE(ReadBlockAt(fs_, fd_, 10, buf, true, 0));
  EXPECT_FALSE(WriteBlockAt(fs_, fd_, 10, "0123456789", true, 0));
  // Unlocking after the transfer leaves the other handle's lock in place.
  EXPECT_EQ(TryLockRange(fs_, fd_, F_WRLCK, 0, 10), EAGAIN);
}

TEST_F(BlockIo, SeekReportsThePosition) {
  EXPECT_EQ(SeekHandle64(fd_, 300, SeekMethod::FromStart), 300);
  EXPECT_EQ(SeekHandle64(fd_, 20, SeekMethod::FromCurrent), 320);
  EXPECT_EQ(SeekHandle64(fd_, -10, SeekMethod::FromEnd), 990);
  // Positions are 64-bit: 5 << 32 lies past 4 GiB, far beyond the file's end, and is still
  // reported.
  EXPECT_EQ(SeekHandle64(fd_, int64_t{5} << 32, SeekMethod::FromStart), int64_t{5} << 32);
  // An invalid handle gives -1.
  EXPECT_EQ(SeekHandle64(-1, 0, SeekMethod::FromStart), -1);
}

}  // namespace
}  // namespace quorin
