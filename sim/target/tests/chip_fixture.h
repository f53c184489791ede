// Shared set-up of the chip tests: a chip built from a profile of
// sim/profiles with its test firmware in flash.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "chip.h"

namespace sim::test {

inline constexpr uint32_t kDhcsr = 0xE000EDF0, kDemcr = 0xE000EDFC, kDfsr = 0xE000ED30;
inline constexpr uint32_t kAircr = 0xE000ED0C;
// Writes to DHCSR take effect only with this key in bits 31:16; the low bits are its control bits,
// C_DEBUGEN (1), C_HALT (2) and C_STEP (4).
inline constexpr uint32_t kDbgKey = 0xA05F0000;
inline constexpr uint32_t kFpCtrl = 0xE0002000, kFpComp0 = 0xE0002008;
inline constexpr uint32_t kDwtComp0 = 0xE0001020, kDwtMask0 = 0xE0001024, kDwtFunc0 = 0xE0001028;
inline constexpr uint32_t kSHalt = 1u << 17, kSRetire = 1u << 24, kSReset = 1u << 25,
                          kSLockup = 1u << 19;

struct LoadedChip {
  std::unique_ptr<Chip> chip;
  ElfImage elf;

  // Bit 0 is cleared so a Thumb function symbol gives its instruction address; a missing symbol
  // records a failure and yields 0.
  uint32_t sym(const std::string& name) const {
    auto s = elf.symbol(name);
    EXPECT_TRUE(s.has_value()) << name;
    return s ? s->value & ~1u : 0;
  }
  // A failed access records a non-fatal failure and returns 0, so a test runs on to its later
  // checks.
  uint32_t rd(uint32_t a) {
    uint32_t v = 0;
    EXPECT_TRUE(chip->debugRead(a, 4, v)) << std::hex << a;
    return v;
  }
  void wr(uint32_t a, uint32_t v) { EXPECT_TRUE(chip->debugWrite(a, 4, v)) << std::hex << a; }
  uint32_t reg(unsigned sel) {
    uint32_t v = 0;
    EXPECT_TRUE(chip->readCoreRegister(sel, v)) << sel;
    return v;
  }
  void halt() { wr(kDhcsr, kDbgKey | 3); }
  void run() { wr(kDhcsr, kDbgKey | 1); }
  // Debug enable with step and halt clear: the core retires one instruction, then halts again.
  void step() { wr(kDhcsr, kDbgKey | 5); }
  // Runs until the core stops by itself or `limit` quanta have passed.
  void runUntilStopped(int limit = 200) {
    for (int i = 0; i < limit && chip->state() == CoreState::Running; ++i)
      chip->advance();
  }
};

inline LoadedChip LoadChip(const std::string& profileName) {
  LoadedChip c;
  ChipProfile p;
  std::string error;
  EXPECT_TRUE(LoadChipProfile(std::string(SIM_PROFILE_DIR) + "/" + profileName, p, error)) << error;
  EXPECT_TRUE(c.elf.load(std::string(SIM_FIRMWARE_DIR) + "/" + p.firmware, error)) << error;
  c.chip = Chip::Create(p, error);
  EXPECT_NE(c.chip, nullptr) << error;
  // Set-up failures are expectations, not assertions, so callers must check chip themselves.
  if (!c.chip)
    return c;
  std::vector<uint8_t> image;
  EXPECT_TRUE(Chip::BuildFlashImage(p, c.elf, image, error)) << error;
  // The flash image goes in before power-on, so the reset reads its vector table.
  c.chip->setFlash(image);
  c.chip->powerOn();
  return c;
}

} // namespace sim::test
