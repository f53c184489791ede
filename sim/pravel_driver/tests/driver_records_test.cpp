// Malformed request records get an error result, never a crash; the record
// layout is the host's: 43 bytes on 32-bit, the data pointer widened on 64.
#include <gtest/gtest.h>

#include <random>

#include "driver_harness.h"
#include "sim_probe.h"

namespace sim::test {
namespace {

TEST(RequestRecord, LayoutWidensOnlyThePointer) {
  EXPECT_EQ(record::kData, 18u);
  EXPECT_EQ(record::kDataLength, 18u + sizeof(void*));
  EXPECT_EQ(record::kSize, 43u + (sizeof(void*) - 4));
  EXPECT_EQ(kRecSize, record::kSize);
}

class BadRecords : public ::testing::Test {
protected:
  StateDir dir;
  DriverLib lib{SIM_DRIVER_FULL};
};

TEST_F(BadRecords, FramingErrorsAreRefused) {
  OpenProbe probe(lib);
  EXPECT_NE(lib.SendCommand(probe.handle, nullptr, 5000), 1u) << "no record";

  Request tooLongCdb({0xF5}, 1, 2);
  tooLongCdb.rec[0] = 17;
  EXPECT_NE(probe.send(tooLongCdb), 1u);

  Request badDirection({0xF5}, 2, 2);
  EXPECT_NE(probe.send(badDirection), 1u);

  Request nullData({0xF2, 0x36}, 1, 8);
  std::memset(&nullData.rec[kRecData], 0, sizeof(void*));
  EXPECT_NE(probe.send(nullData), 1u);

  Request shortCdb({0xF2, 0x5B}, 1, 6); // needs the 16-byte command block
  EXPECT_NE(probe.send(shortCdb), 1u);

  Request smallAnswer({0xF2, 0x3A}, 1, 8); // the register block is 88 bytes
  probe.enterDebug();
  probe.halt();
  EXPECT_NE(probe.send(smallAnswer), 1u);

  Request lengthMismatch({0xF2, 0x07}, 1, 8);
  lengthMismatch.u32(3, 0x20000000).u16(7, 16);
  EXPECT_NE(probe.send(lengthMismatch), 1u);

  Request traceWithCdb({0xF2, 0x42}, 3, 4);
  EXPECT_NE(probe.send(traceWithCdb), 1u);

  Request mode({0xF5}, 1, 2);
  EXPECT_EQ(probe.send(mode), 1u) << "the probe still answers";
  EXPECT_NE(lib.SendCommand(probe.handle + 1000, mode.rec.data(), 5000), 1u) << "unknown handle";
}

TEST_F(BadRecords, RandomRecordsNeverCrash) {
  OpenProbe probe(lib);
  probe.enterDebug();
  std::mt19937 rng(1234);
  std::vector<uint8_t> buffer(1 << 16);
  for (int i = 0; i < 3000; ++i) {
    std::array<uint8_t, kRecSize> rec{};
    for (auto& b : rec)
      b = uint8_t(rng());
    // Keep the class byte in the probe's range most of the time so that
    // the commands are reached, and the data phase inside the buffer.
    if (i % 4)
      rec[1] = uint8_t(0xF1 + rng() % 13);
    if (i % 3)
      rec[2] = uint8_t(rng() % 0x70);
    uint32_t length = rng() % (buffer.size() + 1);
    uint8_t* data = (i % 17) ? buffer.data() : nullptr;
    std::memcpy(&rec[kRecData], &data, sizeof(data));
    std::memcpy(&rec[kRecDataLength], &length, 4);
    // Random resets and power switching leave the chip off: switch it on
    // again now and then so later records meet a live target.
    if (rec[1] == 0xFD)
      rec[2] = 1;
    lib.SendCommand(probe.handle, rec.data(), 5000);
  }
  Request mode({0xF5}, 1, 2);
  EXPECT_EQ(probe.send(mode), 1u);
}

} // namespace
} // namespace sim::test
