/*
 * Checks the value types: byte reversal between the big-endian number parsed from target-order
 * digits and the host value, an Optional that leaves its out parameter alone when empty, and a
 * ThreadEvent copy that keeps every field.
 */
#include <gtest/gtest.h>

#include "server/value_types.h"

TEST(EndianAwareType, BigEndianDigitsBecomeTheTargetNumber) {
  const auto v = EndianAwareType<unsigned int>::fromBigEndian(0x00100008u);
  EXPECT_EQ(v.toLittleEndian(), 0x08001000u);
  EXPECT_EQ(EndianAwareType<unsigned int>::fromLittleEndian(0x1234u).toLittleEndian(), 0x1234u);
}

TEST(EndianAwareType, SixtyFourBitFromEightLeftAlignedDigits) {
  // Eight digits parsed into 64 bits sit in the top four bytes; swapping all eight bytes of
  // 0x7856341200000000 gives 0x12345678, and swapping back restores the left-aligned form.
  const auto v = EndianAwareType<unsigned long long>::fromBigEndian(0x7856341200000000ull);
  EXPECT_EQ(v.toLittleEndian(), 0x12345678ull);
  EXPECT_EQ(v.rawValue(), 0x12345678ull);
  EXPECT_EQ(v.toBigEndian(), 0x7856341200000000ull);
}

TEST(Optional, EmptyLeavesTheOutValueAlone) {
  int out = 42;
  EXPECT_FALSE(Optional<int>().get(out));
  EXPECT_EQ(out, 42);
  EXPECT_TRUE(Optional<int>(7).get(out));
  EXPECT_EQ(out, 7);
}

TEST(ThreadEvent, CopiesItsThread) {
  const ThreadEvent e(TargetThread(1, 2), 5, 6, 0x100);
  const ThreadEvent copy = e;
  EXPECT_EQ(copy.getThread().getId(), 1);
  EXPECT_EQ(copy.getThread().getCore(), 2);
  EXPECT_EQ(copy.getSignal(), 5);
  EXPECT_EQ(copy.getStopReason(), 6u);
  EXPECT_EQ(copy.getWatchAddress(), 0x100u);
}
