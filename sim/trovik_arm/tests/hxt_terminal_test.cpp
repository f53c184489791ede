// The HXT module on its own, against a chip running the sampling firmware:
// the search and its polls, the channel list, reads that deliver the bytes
// exactly as the firmware put them into its ring and move the read offset
// in the target.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hxt.h"
#include "sampling_chip.h"

namespace sim::test {
namespace {

// Direction word for the count and describe commands. The tests below pass 1 for the down
// direction, where the sampling firmware's block reports no channels.
constexpr uint32_t kDirUp = 0;

// Asks for the up-channel count. The single int carries the channel count once the block is found,
// or kHxtSearching / kHxtFailed while it is not.
int Count(HxtTerminal& hxt, SamplingChip& c, const std::vector<HxtRange>& ranges) {
  uint32_t dir = kDirUp;
  return hxt.control(kHxtChannelCount, &dir, c.memory(), ranges);
}

std::string Describe(HxtTerminal& hxt, SamplingChip& c, uint32_t index, int& result,
                     uint32_t direction = kDirUp) {
  uint8_t desc[hxt_desc::kBytes];
  // The 0xAA filler means the name is only taken from the buffer if the describe command returned
  // 0.
  std::memset(desc, 0xAA, sizeof desc);
  std::memcpy(desc + hxt_desc::kIndex, &index, 4);
  std::memcpy(desc + hxt_desc::kDirection, &direction, 4);
  result = hxt.control(kHxtDescribe, desc, c.memory(), c.ram());
  return result == 0 ? std::string(reinterpret_cast<char*>(desc + hxt_desc::kName)) : "";
}

// Address of field `offset` of up-channel `n` in the target.
uint32_t ChannelField(SamplingChip& c, uint32_t n, uint32_t offset) {
  // Channel records follow the block header back to back. For example, the read offset of channel
  // 1 sits at hxt_control + kChannels + 1 * kChannelBytes + kChRead.
  return c.sym("hxt_control") + hxt_cb::kChannels + n * hxt_cb::kChannelBytes + offset;
}

// With polls = 3, the first three counts after a start answer kHxtSearching even though the block
// exists by poll 2. The fourth count scans and reports the firmware's two up-channels.
TEST(HxtTerminal, SearchAnswersSearchingForTheProfilesPollsThenTheChannelCount) {
  SamplingChip c;
  HxtSettings settings;
  settings.polls = 3;
  HxtTerminal hxt(settings);
  EXPECT_EQ(Count(hxt, c, c.ram()), kHxtFailed) << "not started";
  ASSERT_EQ(hxt.control(kHxtStart, nullptr, c.memory(), c.ram()), 0);
  EXPECT_EQ(Count(hxt, c, c.ram()), kHxtSearching) << "poll 1";
  // The block only appears here, after poll 1, so polls 2 and 3 show the answer follows the poll
  // count, not the target's memory.
  c.runTo(2000); // the firmware sets its block up
  EXPECT_EQ(Count(hxt, c, c.ram()), kHxtSearching) << "poll 2";
  EXPECT_EQ(Count(hxt, c, c.ram()), kHxtSearching) << "poll 3";
  EXPECT_EQ(Count(hxt, c, c.ram()), 2) << "poll 4 finds it";
  EXPECT_EQ(hxt.blockAddress(), c.sym("hxt_control"));
  uint32_t down = 1;
  EXPECT_EQ(hxt.control(kHxtChannelCount, &down, c.memory(), c.ram()), 0) << "no down-channel";
  // A count without a direction word fails instead of assuming up.
  EXPECT_EQ(hxt.control(kHxtChannelCount, nullptr, c.memory(), c.ram()), kHxtFailed);

  // A restart of the search counts the polls again.
  ASSERT_EQ(hxt.control(kHxtStart, nullptr, c.memory(), c.ram()), 0);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Count(hxt, c, c.ram()), kHxtSearching);
  EXPECT_EQ(Count(hxt, c, c.ram()), 2);
}

TEST(HxtTerminal, BlockOutsideTheRangesOrNeverFoundKeepsSearching) {
  SamplingChip c;
  c.runTo(2000);
  uint32_t block = c.sym("hxt_control");
  struct Case {
    const char* what;
    std::vector<HxtRange> ranges;
    bool never;
    int result;
  };
  // Each case uses default settings, which find the block on the first count. The second range
  // ends at block + 15 and so lacks the last byte of the 16 that hold the marker. The third covers
  // exactly those 16 bytes.
  const Case cases[] = {
      {"RAM", c.ram(), false, 2},
      {"a range ending just before the block", {{0x20000000, block - 0x20000000 + 15}}, false,
       kHxtSearching},
      {"a range holding just the marker", {{block, 16}}, false, 2},
      {"flash (the marker is stored reversed there)", {{0x08000000, 0x100000}}, false, kHxtSearching},
      {"an unmapped range, then RAM", {{0x60000000, 0x10000}, {block - 100, 200}}, false, 2},
      {"hxt.never", c.ram(), true, kHxtSearching},
  };
  for (const Case& k : cases) {
    HxtSettings s;
    s.never = k.never;
    HxtTerminal hxt(s);
    hxt.control(kHxtStart, nullptr, c.memory(), k.ranges);
    // Three counts in a row show that a search that cannot succeed keeps answering the same value
    // instead of turning into a failure.
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(Count(hxt, c, k.ranges), k.result) << k.what;
  }
}

TEST(HxtTerminal, DescribesTheFirmwaresChannels) {
  SamplingChip c;
  c.runTo(2000);
  HxtTerminal hxt;
  hxt.control(kHxtStart, nullptr, c.memory(), c.ram());
  int r = 0;
  // A describe does not search on its own; until a count has found the block it answers
  // kHxtSearching.
  EXPECT_EQ(Describe(hxt, c, 0, r), "") << "before the count has found the block";
  EXPECT_EQ(r, kHxtSearching);
  ASSERT_EQ(Count(hxt, c, c.ram()), 2);
  EXPECT_EQ(Describe(hxt, c, 0, r), "Terminal");
  EXPECT_EQ(Describe(hxt, c, 1, r), "Ondara_t4f4i2");
  Describe(hxt, c, 2, r);
  EXPECT_EQ(r, kHxtFailed) << "no third channel";
  // The fifth argument, 1, asks for down-channel 0.
  Describe(hxt, c, 0, r, 1);
  EXPECT_EQ(r, kHxtFailed) << "no down-channel";
  EXPECT_EQ(hxt.control(kHxtDescribe, nullptr, c.memory(), c.ram()), kHxtFailed);
  EXPECT_EQ(hxt.control(7, nullptr, c.memory(), c.ram()), kHxtFailed) << "unknown command";

  // A name without its NUL is cut at 31 characters.
  uint32_t text = 0x2001F000;
  // Sixteen words of 0x5A give 64 bytes of 'Z' with no NUL. Pointing channel 0's name pointer at
  // them shows where the module cuts the copied name.
  for (uint32_t i = 0; i < 64; i += 4)
    c.write32(text + i, 0x5A5A5A5A);
  c.write32(ChannelField(c, 0, hxt_cb::kChName), text);
  EXPECT_EQ(Describe(hxt, c, 0, r), std::string(31, 'Z'));

  // The second firmware build names channel 1 differently, so the name is read from the target
  // rather than fixed in the module.
  SamplingChip f4u2("sampling_f4u2_m4f.elf");
  f4u2.runTo(2000);
  HxtTerminal other;
  other.control(kHxtStart, nullptr, f4u2.memory(), f4u2.ram());
  ASSERT_EQ(Count(other, f4u2, f4u2.ram()), 2);
  EXPECT_EQ(Describe(other, f4u2, 1, r), "Ondara_f4u2");
}

TEST(HxtTerminal, ReadsDeliverTheRingAsWrittenAndMoveTheReadOffset) {
  SamplingChip c;
  HxtTerminal hxt;
  // The terminal is started before the firmware has run, so the first count must still find the
  // block set up later.
  hxt.control(kHxtStart, nullptr, c.memory(), c.ram());
  c.runTo(2000);
  ASSERT_EQ(Count(hxt, c, c.ram()), 2);
  uint32_t writeAt = ChannelField(c, 1, hxt_cb::kChWrite);
  uint32_t readAt = ChannelField(c, 1, hxt_cb::kChRead);
  uint32_t ring = c.u32(ChannelField(c, 1, hxt_cb::kChBuffer));
  uint32_t size = c.u32(ChannelField(c, 1, hxt_cb::kChSize));
  ASSERT_EQ(size, 16384u);

  // Drop what start-up wrote, so the first record kept is from after now.
  std::vector<char> early(size);
  // The first read empties what start-up wrote. The read offset it leaves equals the write offset,
  // which the first round checks.
  ASSERT_GT(hxt.read(1, early.data(), size, c.memory(), c.ram()), 0);
  std::vector<uint8_t> all;
  uint32_t expectedRead = c.u32(writeAt);
  const uint64_t startUs = c.nowUs;
  for (int round = 0; round < 100; ++round) {
    // Each round lets 600 us of firmware run before the ring is compared.
    c.runTo(c.nowUs + 600);
    // What the ring holds right now, read past the module.
    uint32_t w = c.u32(writeAt);
    uint32_t rd = c.u32(readAt);
    ASSERT_EQ(rd, expectedRead);
    std::vector<uint8_t> expect;
    // Bytes run from the read offset up to the write offset, wrapping at size. For example, with
    // size 16384, rd 16380 and w 4, that is 8 bytes.
    for (uint32_t i = rd; i != w; i = (i + 1) % size) {
      uint8_t b;
      ASSERT_TRUE(c.read(ring + i, &b, 1));
      expect.push_back(b);
    }
    // Read it in two pieces of odd sizes.
    std::vector<char> got(expect.size() + 16);
    // A third of the pending bytes ends the first read at a point unrelated to the 10-byte
    // records, so a record is split between the two reads.
    uint32_t first = uint32_t(expect.size() / 3);
    int n1 = hxt.read(1, got.data(), first, c.memory(), c.ram());
    ASSERT_EQ(n1, int(first));
    EXPECT_EQ(c.u32(readAt), (rd + first) % size) << "the read offset moved in the target";
    // The second read offers 16 bytes more than remain, so n2 must stop at the write offset.
    int n2 = hxt.read(1, got.data() + n1, uint32_t(got.size()) - n1, c.memory(), c.ram());
    ASSERT_EQ(n1 + n2, int(expect.size()));
    EXPECT_EQ(std::memcmp(got.data(), expect.data(), expect.size()), 0);
    expectedRead = w;
    EXPECT_EQ(c.u32(readAt), w);
    all.insert(all.end(), got.begin(), got.begin() + n1 + n2);
  }
  EXPECT_GT(all.size(), size) << "the ring wrapped at least once";
  ASSERT_EQ(all.size() % 10, 0u) << "whole records only";
  EXPECT_EQ(c.u32(ChannelField(c, 1, 20)), 0u) << "nothing dropped";
  uint32_t firstUs = 0, lastUs = 0;
  int16_t lastPhase = -1;
  // Records are 10 bytes: a 4-byte microsecond stamp, a float ramp and an int16 phase. The phase
  // steps by one modulo 200, so 199 is followed by 0.
  for (size_t i = 0; i < all.size(); i += 10) {
    uint32_t us;
    float ramp;
    int16_t phase;
    std::memcpy(&us, &all[i], 4);
    std::memcpy(&ramp, &all[i + 4], 4);
    std::memcpy(&phase, &all[i + 8], 2);
    EXPECT_EQ(ramp, 0.5f * phase) << i;
    if (lastPhase >= 0) {
      EXPECT_EQ(phase, (lastPhase + 1) % 200) << i;
      EXPECT_GT(us, lastUs) << i;
      EXPECT_LT(us - lastUs, 100u) << i;
    }
    if (lastPhase < 0)
      firstUs = us;
    lastUs = us;
    lastPhase = phase;
  }
  // The firmware's clock runs at ours (both count instructions); it starts
  // at the first tick, so only the elapsed times compare.
  EXPECT_NEAR(double(lastUs - firstUs), double(c.nowUs - startUs), 100.0);

  // Text channel: whole lines.
  std::vector<char> text(4096);
  // Channel 0 carries text and needs no prior drain. The first read must begin at a line start,
  // "tick ", and end on a newline.
  int n = hxt.read(0, text.data(), uint32_t(text.size()), c.memory(), c.ram());
  ASSERT_GT(n, 0);
  std::string s(text.data(), size_t(n));
  EXPECT_EQ(s.rfind("tick ", 0), 0u) << s;
  EXPECT_EQ(s.back(), '\n');
  // The first read took everything pending, so an immediate second read returns 0.
  EXPECT_EQ(hxt.read(0, text.data(), uint32_t(text.size()), c.memory(), c.ram()), 0);
}

TEST(HxtTerminal, ReadFailures) {
  SamplingChip c;
  c.runTo(2000);
  HxtTerminal hxt;
  char buf[64];
  EXPECT_EQ(hxt.read(1, buf, sizeof buf, c.memory(), c.ram()), kHxtFailed) << "not started";
  hxt.control(kHxtStart, nullptr, c.memory(), c.ram());
  // No count came before this read; the read runs the search itself and still finds the block.
  EXPECT_GT(hxt.read(1, buf, sizeof buf, c.memory(), c.ram()), 0)
      << "a read finds the block itself (a reopened probe does not poll again)";
  EXPECT_EQ(hxt.read(2, buf, sizeof buf, c.memory(), c.ram()), kHxtFailed) << "no such channel";
  EXPECT_EQ(hxt.read(1, nullptr, 10, c.memory(), c.ram()), kHxtFailed);
  // 20000 lies past the 16384-byte ring, so the module must refuse to read rather than index with
  // it.
  c.write32(ChannelField(c, 1, hxt_cb::kChRead), 20000); // beyond the ring
  EXPECT_EQ(hxt.read(1, buf, sizeof buf, c.memory(), c.ram()), kHxtFailed) << "damaged offsets";
  EXPECT_EQ(hxt.control(kHxtStop, nullptr, c.memory(), c.ram()), 0);
  EXPECT_EQ(hxt.read(0, buf, sizeof buf, c.memory(), c.ram()), kHxtFailed) << "stopped";
  // A stop without a running transfer fails.
  EXPECT_EQ(hxt.control(kHxtStop, nullptr, c.memory(), c.ram()), kHxtFailed);

  // Without a control block, a read after start returns 0 (nothing yet) rather than a failure.
  SamplingChip plain("firmware_m4f.elf");
  plain.runTo(2000);
  HxtTerminal none;
  none.control(kHxtStart, nullptr, plain.memory(), plain.ram());
  EXPECT_EQ(none.read(1, buf, sizeof buf, plain.memory(), plain.ram()), 0)
      << "firmware without a block: nothing to read yet";
}

} // namespace
} // namespace sim::test
