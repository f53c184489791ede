// Probe profile files: defaults that mirror the shared identifiers, the
// transfer size per family and refused input.
#include <gtest/gtest.h>

#include "../../../gdbserver/probe/pravel_ids.h"
#include "probe_profile.h"

namespace sim {
namespace {

// Loads the shipped default profile and checks that its vendor id matches and that its product id
// is one of the second-generation ids. Parsing empty text must give the same product id and
// serial, so a profile with no lines yields the defaults.
TEST(ProbeProfileText, DefaultsMirrorTheSharedIdentifiers) {
  ProbeProfile p;
  std::string error;
  ASSERT_TRUE(LoadProbeProfile(std::string(SIM_PROFILE_DIR) + "/default.probe", p, error)) << error;
  EXPECT_EQ(p.usbVendorId, pravel_ids::probeUsbVendorId);
  bool secondGeneration = false;
  for (uint16_t id : pravel_ids::ProbeFamilyIds.secondGeneration)
    if (id == p.usbProductId)
      secondGeneration = true;
  EXPECT_TRUE(secondGeneration);
  ProbeProfile empty;
  ASSERT_TRUE(ParseProbeProfile("", empty, error));
  EXPECT_EQ(empty.usbProductId, p.usbProductId);
  EXPECT_EQ(empty.serial, p.serial);

  // The first- and third-generation profiles must carry the matching product ids.
  ProbeProfile gen1, gen3;
  ASSERT_TRUE(LoadProbeProfile(std::string(SIM_PROFILE_DIR) + "/gen1.probe", gen1, error)) << error;
  ASSERT_TRUE(LoadProbeProfile(std::string(SIM_PROFILE_DIR) + "/gen3.probe", gen3, error)) << error;
  EXPECT_EQ(gen1.usbProductId, pravel_ids::ProbeFamilyIds.firstGeneration);
  EXPECT_EQ(gen3.usbProductId, pravel_ids::probeGen3ProductId);

  // The remaining shipped profiles only have to load.
  for (const char* name : {"m3.probe", "m33tz.probe", "m33.probe", "foreign.probe"}) {
    ProbeProfile q;
    EXPECT_TRUE(LoadProbeProfile(std::string(SIM_PROFILE_DIR) + "/" + name, q, error)) << error;
  }
}

// Both limits depend on generation and jtag_version. Within generation 2 the 32-bit limit rises
// from 1024 to 6144 between jtag_version 23 and 24, and generation 3 raises the 8-bit limit from
// 64 to 512.
TEST(ProbeProfileText, TransferSizeByFamily) {
  struct Case {
    const char* text;
    uint32_t max32, max8;
  } cases[] = {
      {"generation = 1\njtag_version = 20\n", 1024, 64},
      {"generation = 2\njtag_version = 23\n", 1024, 64},
      {"generation = 2\njtag_version = 24\n", 6144, 64},
      {"generation = 3\njtag_version = 1\n", 6144, 512},
  };
  for (const auto& c : cases) {
    ProbeProfile p;
    std::string error;
    ASSERT_TRUE(ParseProbeProfile(c.text, p, error)) << error;
    EXPECT_EQ(p.maxTransfer(), c.max32) << c.text;
    EXPECT_EQ(p.max8BitTransfer(), c.max8) << c.text;
  }
}

// The same profile object is parsed twice; the second text switches it to realtime pace with a
// rate of 1000.
TEST(ProbeProfileText, PaceIsPerRequestUnlessTheProfileAsks) {
  ProbeProfile p;
  std::string error;
  ASSERT_TRUE(ParseProbeProfile("", p, error));
  EXPECT_EQ(p.pace, Pace::PerRequest);
  ASSERT_TRUE(ParseProbeProfile("pace = realtime\nrealtime_rate = 1000\n", p, error)) << error;
  EXPECT_EQ(p.pace, Pace::Realtime);
  EXPECT_EQ(p.realtimeRate, 1000u);
}

// Each text must be refused on its own. The cases cover empty, path-like or overlong serials,
// out-of-range numbers, more than ten clocks or non-numeric ones, unknown fault words, glitch and
// answer-lost specs without exactly two numbers or with a zero count, rates outside 1000 to
// 1000000000, and unknown keys.
TEST(ProbeProfileText, BadInputIsRefused) {
  const char* cases[] = {
      "serial = \n",
      "serial = ../escape\n",
      "serial = 0123456789012345678901234567890123\n",
      "generation = 0\n",
      "jtag_version = 64\n",
      "usb_pid = 0x10000\n",
      "target_voltage = -1\n",
      "swd_clocks = 1 2 3 4 5 6 7 8 9 10 11\n",
      "swd_clocks = fast\n",
      "fault.enumerate = maybe\n",
      "fault.open = sometimes\n",
      "fault.usb_glitch = 5\n",
      "fault.usb_glitch = 5 0\n",
      "fault.usb_glitch = 5 2 1\n",
      "fault.usb_glitch = five 2\n",
      "fault.usb_answer_lost = 5\n",
      "fault.usb_answer_lost = 5 0\n",
      "pace = fast\n",
      "realtime_rate = 999\n",
      "realtime_rate = 1000000001\n",
      "colour = blue\n",
  };
  for (const char* text : cases) {
    ProbeProfile p;
    std::string error;
    EXPECT_FALSE(ParseProbeProfile(text, p, error)) << text;
  }
}

} // namespace
} // namespace sim
