/*
 * Tests attaching to System V shared memory by key, and the refusals for a missing, too small or
 * foreign segment. SharedSegment plays the creator, and SysVSharedBlock attaches to what it made.
 * The last test puts FakeSharedBlock through the same results without a real segment.
 */
#include "platform/shared_block.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

namespace adrfix::platform {
namespace {

// The smallest size accepted by the attaches below; the last byte that must be reachable is
// therefore at index 538.
constexpr std::size_t kBlockSize = 539;

TEST(SysVSharedBlockTest, AttachesAnOwnSegmentAndSharesItsBytes) {
  SharedSegment segment;
  std::uint32_t key = 0;
  ASSERT_TRUE(segment.CreateWithFreeKey(kBlockSize, key));
  // The hex escape ends at M, which is no hex digit, so this is the byte 8 and eight letters, nine
  // bytes in all.
  std::memcpy(segment.Data(), "\x08MERVILUX", 9);

  SysVSharedBlock block;
  ASSERT_EQ(block.Attach(key, kBlockSize), AttachResult::kOk);
  ASSERT_TRUE(block.Attached());
  // Only a lower bound is checked, since a segment larger than asked for is also accepted.
  EXPECT_GE(block.Size(), kBlockSize);
  EXPECT_EQ(std::memcmp(block.Data(), "\x08MERVILUX", 9), 0);
  block.Data()[538] = 'P';  // written in place: the creator sees it
  EXPECT_EQ(segment.Data()[538], 'P');
  block.Detach();
  EXPECT_FALSE(block.Attached());
  EXPECT_EQ(block.Data(), nullptr);
}

TEST(SysVSharedBlockTest, Refusals) {
  SharedSegment small;
  std::uint32_t small_key = 0;
  ASSERT_TRUE(small.CreateWithFreeKey(100, small_key));
  SysVSharedBlock block;
  EXPECT_EQ(block.Attach(small_key, kBlockSize), AttachResult::kTooSmall);
  EXPECT_FALSE(block.Attached());

  const std::uint32_t gone = small_key;
  // With the segment removed its key names nothing, so the result changes from kTooSmall to
  // kMissing.
  small.Remove();
  EXPECT_EQ(block.Attach(gone, kBlockSize), AttachResult::kMissing);
  EXPECT_EQ(block.Attach(0, kBlockSize), AttachResult::kMissing);  // IPC_PRIVATE names nothing

  // Another user's segment, simulated by expecting a different owner.
  SharedSegment foreign;
  std::uint32_t key = 0;
  ASSERT_TRUE(foreign.CreateWithFreeKey(kBlockSize, key));
  // The segment belongs to this process's effective user, so expecting that id plus one makes the
  // owner differ without root rights.
  block.SetExpectedOwner(static_cast<std::uint32_t>(::geteuid()) + 1);
  EXPECT_EQ(block.Attach(key, kBlockSize), AttachResult::kWrongOwner);
  EXPECT_FALSE(block.Attached());
}

TEST(SysVSharedBlockTest, RefusesASegmentOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can hand a segment to another user";
  SharedSegment segment;
  std::uint32_t key = 0;
  ASSERT_TRUE(segment.CreateWithFreeKey(kBlockSize, key));
  // Root may attach to a segment whoever owns it, so the refusal below has to come from the
  // block's own owner check.
  ASSERT_TRUE(segment.ChangeOwner(65534));
  SysVSharedBlock block;
  EXPECT_EQ(block.Attach(key, kBlockSize), AttachResult::kWrongOwner);
  EXPECT_FALSE(block.Attached());
}

TEST(SharedSegmentTest, ACreatedKeyCannotBeCreatedTwice) {
  SharedSegment first, second;
  std::uint32_t key = 0;
  ASSERT_TRUE(first.CreateWithFreeKey(64, key));
  // The first segment still holds the key, so creating must fail rather than open the existing
  // one.
  EXPECT_FALSE(second.Create(key, 64));
}

TEST(FakeSharedBlockTest, SameRefusalsAsTheRealOne) {
  FakeSharedBlock block;
  block.AddSegment(1, kBlockSize)[0] = 8;
  // One byte short of 539, the nearest size that must be refused.
  block.AddSegment(2, 538);
  // The false makes this segment count as another user's; its size is sufficient, so only the
  // owner can be the reason for refusal.
  block.AddSegment(3, kBlockSize, false);
  EXPECT_EQ(block.Attach(9, kBlockSize), AttachResult::kMissing);
  EXPECT_EQ(block.Attach(2, kBlockSize), AttachResult::kTooSmall);
  EXPECT_EQ(block.Attach(3, kBlockSize), AttachResult::kWrongOwner);
  ASSERT_EQ(block.Attach(1, kBlockSize), AttachResult::kOk);
  EXPECT_EQ(block.Data()[0], 8);
  EXPECT_EQ(block.Size(), kBlockSize);
  EXPECT_FALSE(AttachResultText(AttachResult::kTooSmall).empty());
}

}  // namespace
}  // namespace adrfix::platform
