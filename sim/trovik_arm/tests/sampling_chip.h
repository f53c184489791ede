// A simulated chip running the sampling firmware, for the tests of the VSR
// and HXT modules on their own: symbol addresses from the ELF, memory as the
// probe reaches it, and a clock of simulated microseconds that the tests
// advance (the firmware's CPU_MHZ instructions per microsecond).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "chip.h"
#include "hxt.h"

namespace sim::test {

inline constexpr uint64_t kCpuMhz = 16; // CPU_MHZ of the sampling firmware

struct SamplingChip {
  std::unique_ptr<Chip> chip;
  ElfImage elf;
  uint64_t nowUs = 0;

  explicit SamplingChip(const std::string& firmware = "sampling_m4f.elf",
                        const std::string& profile = "m4f.chip") {
    ChipProfile p;
    std::string error;
    EXPECT_TRUE(LoadChipProfile(std::string(SIM_PROFILE_DIR) + "/" + profile, p, error)) << error;
    EXPECT_TRUE(elf.load(std::string(SIM_FIRMWARE_DIR) + "/" + firmware, error)) << error;
    chip = Chip::Create(p, error);
    EXPECT_NE(chip, nullptr) << error;
    if (!chip)
      return;
    std::vector<uint8_t> image;
    EXPECT_TRUE(Chip::BuildFlashImage(p, elf, image, error)) << error;
    chip->setFlash(image);
    chip->powerOn();
  }

  uint32_t sym(const std::string& name) const {
    auto s = elf.symbol(name);
    EXPECT_TRUE(s.has_value()) << name;
    return s ? s->value & ~1u : 0;
  }
  // Debug reads as the probe does them: word accesses where aligned.
  bool read(uint32_t address, uint8_t* out, uint32_t n) {
    for (uint32_t i = 0; i < n;) {
      uint32_t a = address + i;
      unsigned w = (a % 4 == 0 && n - i >= 4) ? 4 : (a % 2 == 0 && n - i >= 2) ? 2 : 1;
      uint32_t v = 0;
      if (!chip->debugRead(a, w, v))
        return false;
      std::memcpy(out + i, &v, w);
      i += w;
    }
    return true;
  }
  uint32_t u32(uint32_t address) {
    uint32_t v = 0;
    EXPECT_TRUE(chip->debugRead(address, 4, v)) << std::hex << address;
    return v;
  }
  void write32(uint32_t address, uint32_t v) { EXPECT_TRUE(chip->debugWrite(address, 4, v)); }
  // Lets simulated time pass up to `us`.
  void runTo(uint64_t us) {
    if (us > nowUs)
      chip->advance((us - nowUs) * kCpuMhz);
    nowUs = us;
  }
  HxtTerminal::Memory memory() {
    return {[this](uint32_t a, uint8_t* d, uint32_t n) { return read(a, d, n); },
            [this](uint32_t a, uint32_t v) { return chip->debugWrite(a, 4, v); }};
  }
  std::vector<HxtRange> ram() const {
    return {{chip->profile().ram.base, chip->profile().ram.size}};
  }
};

} // namespace sim::test
