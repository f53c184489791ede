// The VSR sampler on its own, against a chip running the sampling firmware:
// records hold what the firmware computes, at the period's times; the
// start's refusals; the bounded buffer and its loss count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "sampling_chip.h"
#include "sampling_records.h"
#include "vsr.h"

namespace sim::test {
namespace {

// Samples `n` periods of the running chip.
void SamplePeriods(SamplingChip& c, VsrSampler& vsr, int n) {
  // Hands the chip's memory reads to the sampler as its read callback.
  auto read = [&c](uint32_t a, uint8_t* d, uint32_t len) { return c.read(a, d, len); };
  for (int i = 0; i < n; ++i) {
    // Each pass moves chip time forward by one period, then takes one record stamped with that
    // time.
    c.runTo(c.nowUs + vsr.periodUs());
    vsr.sample(c.nowUs, read);
  }
}

TEST(VsrSampler, RecordsHoldTheFirmwaresValuesAtThePeriodsTimes) {
  SamplingChip c;
  c.runTo(2000); // past start-up
  auto desc = Descriptors({{c.sym("counter"), 4},
                           {c.sym("ramp"), 4},
                           {c.sym("watched"), 4},
                           {c.sym("sample") + 4, 4}, // sample.value
                           {c.sym("u64"), 8},
                           {c.sym("flag"), 1}});
  VsrSampler vsr;
  ASSERT_EQ(vsr.start(desc.data(), 6, 100), kVsrOk);
  // A record is a 4-byte timestamp followed by each range's bytes in descriptor order: 4 + 4 + 4 +
  // 4 + 4 + 8 + 1 = 29.
  EXPECT_EQ(vsr.recordBytes(), 4u + 4 + 4 + 4 + 4 + 8 + 1);
  SamplePeriods(c, vsr, 200);

  std::vector<uint8_t> buf(1 << 16);
  int n = vsr.read(buf.data(), uint32_t(buf.size()));
  // 200 records of 29 bytes make 5800 bytes, well within the 64 KiB buffer, so one read drains
  // everything.
  ASSERT_EQ(n, int(200 * vsr.recordBytes()));
  uint32_t lastCounter = 0, lastTime = 0;
  for (int i = 0; i < 200; ++i) {
    const uint8_t* r = &buf[size_t(i) * vsr.recordBytes()];
    // The offsets follow the descriptor order: counter at 4, ramp at 8, watched at 12, value at
    // 16, u64 at 20, flag at 28.
    uint32_t t = At<uint32_t>(r), counter = At<uint32_t>(r + 4);
    float ramp = At<float>(r + 8);
    uint32_t watched = At<uint32_t>(r + 12);
    int32_t value = At<int32_t>(r + 16);
    uint64_t u64 = At<uint64_t>(r + 20);
    uint8_t flag = r[28];
    if (i > 0) {
      EXPECT_EQ(t - lastTime, 100u) << i;
      EXPECT_GT(counter, lastCounter) << "the firmware ticks more than once in 100 us";
    }
    // A record can catch a tick half written: allow one tick of skew.
    auto near = [counter](uint64_t got, auto f) {
      // The check passes when f matches counter - 1, counter or counter + 1.
      return got == f(counter) || got == f(counter - 1) || got == f(counter + 1);
    };
    // Twice the ramp follows counter % 200, so the ramp moves in half steps; the next check
    // confirms it is a whole number of halves.
    EXPECT_TRUE(near(uint64_t(ramp * 2), [](uint32_t k) { return uint64_t(k % 200); })) << ramp;
    EXPECT_EQ(ramp * 2, std::floor(ramp * 2));
    EXPECT_TRUE(near(watched, [](uint32_t k) { return uint64_t(k * 3u); })) << watched;
    // The sampled value is the counter negated.
    EXPECT_TRUE(near(uint32_t(-value), [](uint32_t k) { return uint64_t(k); })) << value;
    // Multiplying by 0x100000001 puts the counter in both 32-bit halves of the u64.
    EXPECT_TRUE(near(u64, [](uint32_t k) { return uint64_t(k) * 0x100000001ull; }));
    EXPECT_LE(flag, 1);
    lastCounter = counter;
    lastTime = t;
  }
  EXPECT_EQ(vsr.read(buf.data(), uint32_t(buf.size())), 0) << "drained";
  EXPECT_EQ(vsr.lost(), 0u);
}

TEST(VsrSampler, StartRefusals) {
  // The three ranges hold 4 + 8 + 2 = 14 bytes. The range in `wraps` starts 4 bytes below 2^32 but
  // is 8 bytes long.
  const auto d = Descriptors({{0x20000000, 4}, {0x20000010, 8}, {0x20000020, 2}});
  const auto wraps = Descriptors({{0xFFFFFFFC, 8}});
  // The probe's limits: hardware with VSR, descriptors, sampled bytes.
  auto limits = [](bool hardware, uint32_t maxRanges, uint32_t maxBytes) {
    VsrLimits l;
    l.hardware = hardware;
    l.maxRanges = maxRanges;
    l.maxBytes = maxBytes;
    return l;
  };
  struct Case {
    const char* what;
    VsrLimits limits;
    const uint8_t* desc;
    uint32_t count, period;
    int result;
  };
  const VsrLimits base = limits(true, 64, 1024);
  // The byte limit counts only the ranges' bytes, not the timestamp: 14 is accepted, 13 is
  // refused. Missing VSR hardware wins over every other refusal. A null array is accepted only
  // with count 0.
  const Case cases[] = {
      {"accepted", base, d.data(), 3, 100, kVsrOk},
      {"no descriptor: records of only the timestamp", base, nullptr, 0, 100, kVsrOk},
      {"hardware without VSR", limits(false, 64, 1024), d.data(), 3, 100, kVsrUnsupported},
      {"hardware without VSR, whatever else is wrong", limits(false, 0, 0), nullptr, 3, 0,
       kVsrUnsupported},
      {"one descriptor too many", limits(true, 2, 1024), d.data(), 3, 100, kVsrTooManyRanges},
      {"as many descriptors as allowed", limits(true, 2, 1024), d.data(), 2, 100, kVsrOk},
      {"one byte over the probe's memory", limits(true, 64, 13), d.data(), 3, 100,
       kVsrNoProbeMemory},
      {"exactly the probe's memory", limits(true, 64, 14), d.data(), 3, 100, kVsrOk},
      {"no descriptor array", base, nullptr, 3, 100, kVsrFailed},
      {"period 0", base, d.data(), 3, 0, kVsrFailed},
      {"a range past the end of the address space", base, wraps.data(), 1, 100, kVsrFailed},
  };
  for (const Case& c : cases) {
    VsrSampler vsr(c.limits);
    EXPECT_EQ(vsr.start(c.desc, c.count, c.period), c.result) << c.what;
    // The sampler is running only after a start that answered kVsrOk.
    EXPECT_EQ(vsr.running(), c.result == kVsrOk) << c.what;
  }
}

TEST(VsrSampler, FullBufferDropsTheOldestAndCountsThem) {
  SamplingChip c;
  auto desc = Descriptors({{c.sym("counter"), 4}});
  VsrLimits limits;
  // Each record is a 4-byte timestamp plus the 4-byte counter; the 7 spare bytes cannot hold an
  // eleventh record.
  limits.bufferBytes = 10 * 8 + 7; // room for ten 8-byte records
  VsrSampler vsr(limits);
  ASSERT_EQ(vsr.start(desc.data(), 1, 50), kVsrOk);
  SamplePeriods(c, vsr, 25);
  // 25 samples with room for 10 means 15 are lost. lost() is the running total, while
  // takeNewLoss() gives the loss since its last call and resets it.
  EXPECT_EQ(vsr.lost(), 15u);
  EXPECT_EQ(vsr.takeNewLoss(), 15u);
  EXPECT_EQ(vsr.takeNewLoss(), 0u);

  uint8_t buf[25 * 8];
  ASSERT_EQ(vsr.read(buf, sizeof buf), 10 * 8);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(At<uint32_t>(buf + i * 8), uint32_t(50 * (16 + i))) << "the ten newest remain";
  // The read emptied the buffer, so three more samples fit without loss.
  SamplePeriods(c, vsr, 3);
  EXPECT_EQ(vsr.takeNewLoss(), 0u);
  EXPECT_EQ(vsr.lost(), 15u);
}

TEST(VsrSampler, ReadsWholeRecordsOnly) {
  SamplingChip c;
  // 4 timestamp + 4 + 2 = 10 bytes per record.
  auto desc = Descriptors({{c.sym("counter"), 4}, {c.sym("s16"), 2}}); // 10-byte records
  VsrSampler vsr;
  ASSERT_EQ(vsr.start(desc.data(), 2, 100), kVsrOk);
  SamplePeriods(c, vsr, 5);
  uint8_t buf[64];
  EXPECT_EQ(vsr.read(buf, 9), 0) << "less than one record";
  // 25 bytes hold two whole records; the half record left over is not returned.
  EXPECT_EQ(vsr.read(buf, 25), 20);
  EXPECT_EQ(At<uint32_t>(buf), 100u) << "oldest first";
  EXPECT_EQ(At<uint32_t>(buf + 10), 200u);
  EXPECT_EQ(vsr.read(buf, 64), 30);
  EXPECT_EQ(At<uint32_t>(buf), 300u) << "the next read goes on where the last stopped";
  EXPECT_EQ(vsr.read(nullptr, 0), 0);
  // A null buffer is accepted only with length 0.
  EXPECT_EQ(vsr.read(nullptr, 10), kVsrFailed);
}

TEST(VsrSampler, PeriodIsStretchedToTheProbesMaximumFrequency) {
  SamplingChip c;
  auto desc = Descriptors({{c.sym("counter"), 4}});
  VsrLimits limits;
  limits.maxHz = 1000;
  VsrSampler vsr(limits);
  ASSERT_EQ(vsr.start(desc.data(), 1, 100), kVsrOk);
  // maxHz 1000 sets the shortest period at 1000 us, so the requested 100 us is stretched; 5000 us
  // is already slower and is kept.
  EXPECT_EQ(vsr.periodUs(), 1000u);
  ASSERT_EQ(vsr.start(desc.data(), 1, 5000), kVsrOk);
  EXPECT_EQ(vsr.periodUs(), 5000u);
  uint8_t caps[vsr_caps::kBytes];
  vsr.caps(caps);
  EXPECT_EQ(At<uint32_t>(caps + vsr_caps::kMaxHz), 1000u);
  // Timestamps count at 1 MHz, that is, in microseconds.
  EXPECT_EQ(At<uint32_t>(caps + vsr_caps::kTimestampHz), 1000000u);
  EXPECT_EQ(At<uint32_t>(caps + vsr_caps::kMaxRanges), limits.maxRanges);
  EXPECT_EQ(At<uint32_t>(caps + vsr_caps::kMaxBytes), limits.maxBytes);
}

TEST(VsrSampler, ReadFailureKnobAndStop) {
  SamplingChip c;
  auto desc = Descriptors({{c.sym("counter"), 4}, {0x60000000, 4}}); // the second is unmapped
  VsrLimits limits;
  // Reads one and two succeed; the third read fails.
  limits.readFailAfter = 2;
  VsrSampler vsr(limits);
  ASSERT_EQ(vsr.start(desc.data(), 2, 100), kVsrOk);
  SamplePeriods(c, vsr, 2);
  uint8_t buf[64];
  // Two records of 4 + 4 + 4 bytes; the unmapped range sits at offset 8 of the first one.
  ASSERT_EQ(vsr.read(buf, sizeof buf), 24);
  EXPECT_EQ(At<uint32_t>(buf + 8), 0u) << "an unreadable range arrives as zeros";
  EXPECT_EQ(vsr.read(buf, sizeof buf), 0);
  EXPECT_EQ(vsr.read(buf, sizeof buf), kVsrFailed) << "the third read fails";
  ASSERT_EQ(vsr.start(desc.data(), 2, 100), kVsrOk);
  EXPECT_EQ(vsr.read(buf, sizeof buf), 0) << "a new start counts again";
  EXPECT_EQ(vsr.stop(), kVsrOk);
  // A second stop fails because the sampler is no longer running.
  EXPECT_EQ(vsr.stop(), kVsrFailed);
  EXPECT_EQ(vsr.read(buf, sizeof buf), kVsrFailed) << "not running";
}

} // namespace
} // namespace sim::test
