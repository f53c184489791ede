// Chip profile files: defaults, derived values and refused input.
#include <gtest/gtest.h>

#include "chip_profile.h"

namespace sim {
namespace {

// Empty text must still produce a complete profile: every checked field keeps its built-in
// default, and the low 12 bits of the single ID word repeat deviceId, so both places report 0x6A4.
TEST(ChipProfileText, EmptyTextIsTheDefaultChip) {
  ChipProfile p;
  std::string error;
  ASSERT_TRUE(ParseChipProfile("", p, error)) << error;
  EXPECT_EQ(p.core, CoreKind::CortexM4F);
  EXPECT_EQ(p.deviceId, 0x6A4);
  EXPECT_EQ(p.makerContinuation, 0x06);
  EXPECT_EQ(p.makerIdentity, 0x4B);
  ASSERT_EQ(p.idWords.size(), 1u);
  EXPECT_EQ(p.idWords[0].address, 0xE0042000u);
  EXPECT_EQ(p.idWords[0].value & 0xFFF, 0x6A4u);
}

// Bits 15:4 of CPUID hold the part number, so the core key alone decides them, and trustzone = yes
// sets DAUTHSTATUS to 0xFF; reparsing into the same profile with cortex-m3 must replace the part
// number and leave a core without an FPU.
TEST(ChipProfileText, CoreChoosesCpuidAndTrustZoneChoosesDauthstatus) {
  ChipProfile p;
  std::string error;
  ASSERT_TRUE(ParseChipProfile("core = cortex-m33\ntrustzone = yes # comment\n", p, error))
      << error;
  EXPECT_EQ((p.cpuid >> 4) & 0xFFF, 0xD21u);
  EXPECT_EQ(p.dauthstatus, 0xFFu);
  ASSERT_TRUE(ParseChipProfile("core = cortex-m3\n", p, error));
  EXPECT_EQ((p.cpuid >> 4) & 0xFFF, 0xC23u);
  EXPECT_FALSE(p.hasFpu());
}

// Each text is parsed into a fresh profile and must both return false and leave a non-empty error;
// the test does not check which line the message names.
TEST(ChipProfileText, BadInputIsRefusedWithItsLine) {
  const char* cases[] = {
      "core = cortex-m7\n",
      "device_id = 0x1000\n",
      "maker = 6\n",
      "flash = 0x08000000\n",
      "flash = 0xFFFFF000 0x2000\n",
      "fpb_revision = 3\n",
      "no_such_key = 1\n",
      "just words\n",
      "trustzone = yes\n",
      "dwt_comparators = 5\n",
      "flash_alias0 = maybe\n",
      "run_quantum = 0\n",
      "flash = 0x20000000 0x1000\nram = 0x20000000 0x1000\n",
      "ap = 0 0x6F1 0x04:0x2C\n",
      "ap = 1 0x6F1\n",
      "ap = 1 0x1000 0x04:0x2C\n",
      "ap = 1 0x6F1 0x04:0x2C\nap = 1 0x6F2 0x04:0x2C\n",
  };
  for (const char* text : cases) {
    ChipProfile p;
    std::string error;
    EXPECT_FALSE(ParseChipProfile(text, p, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

// SIM_PROFILE_DIR comes from the build; each shipped profile must load, and on failure the
// parser's error is printed.
TEST(ChipProfileFile, ShippedProfilesLoad) {
  for (const char* name : {"m4f.chip", "m3.chip", "m33tz.chip", "m33.chip", "foreign.chip"}) {
    ChipProfile p;
    std::string error;
    EXPECT_TRUE(LoadChipProfile(std::string(SIM_PROFILE_DIR) + "/" + name, p, error)) << error;
  }
}

} // namespace
} // namespace sim
