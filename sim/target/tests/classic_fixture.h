// Shared set-up of the classic ARM chip tests: a chip from a profile of
// sim/profiles (plus extra profile lines) with its test firmware in flash,
// and a semihosting server reaching it directly.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "classic_chip.h"
#include "classic_semihost.h"
#include "profile_file.h"

namespace sim::test {

enum : unsigned { kCpsr = 8, kPc = 9, kSpsrSvc = 25, kR14Svc = 27, kR14Abt = 30, kR14Und = 36 };
enum : unsigned { kSpsrFiq = 17, kR14Fiq = 24, kSpsrAbt = 28, kSpsrIrq = 31, kR14Irq = 33, kSpsrUnd = 34 };

struct LoadedClassic {
  std::unique_ptr<ClassicChip> chip;
  ElfImage elf;

  uint32_t sym(const std::string& name) const {
    auto s = elf.symbol(name);
    EXPECT_TRUE(s.has_value()) << name;
    return s ? s->value & ~1u : 0;
  }
  uint32_t rd(uint32_t a) {
    uint32_t v = 0;
    EXPECT_TRUE(chip->debugRead(a, 4, v)) << std::hex << a;
    return v;
  }
  void wr(uint32_t a, uint32_t v) { EXPECT_TRUE(chip->debugWrite(a, 4, v)) << std::hex << a; }
  uint32_t reg(unsigned i) {
    uint32_t v = 0;
    EXPECT_TRUE(chip->readRegister(i, v)) << i;
    return v;
  }
  void setReg(unsigned i, uint32_t v) { EXPECT_TRUE(chip->writeRegister(i, v)) << i; }
  void runUntilHalted(int limit = 400) {
    for (int i = 0; i < limit && chip->state() == CoreState::Running; ++i)
      chip->advance();
  }
  TargetAccess access() {
    ClassicChip* c = chip.get();
    return TargetAccess{
        [c](unsigned i, uint32_t& v) { return c->readRegister(i, v); },
        [c](unsigned i, uint32_t v) { return c->writeRegister(i, v); },
        [c](uint32_t a, uint8_t* p, size_t n) { return c->debugReadBlock(a, p, n); },
        [c](uint32_t a, const uint8_t* p, size_t n) { return c->debugWriteBlock(a, p, n); }};
  }
  // Arms what halts the core at the SWI vector: vector catch where the core
  // has it, else a breakpoint unit (unit 1) at 0x08.
  void catchSwiVector() {
    if (chip->profile().hasVectorCatch()) {
      chip->writeIce(ice::kVectorCatch, chip->readIce(ice::kVectorCatch) | 0x04);
    } else {
      chip->setIceUnit(1, IceUnit{0x08, 0x3, 0, 0xFFFFFFFF, ice::kCtrlEnable, 0xF7});
    }
  }
  // Runs, serving semihosting calls, until `done` holds, the core halts for
  // another reason, or `limit` quanta have passed. True when `done` held.
  template <class Done> bool serveUntil(SemihostServer& server, Done done, int limit = 2000) {
    for (int i = 0; i < limit; ++i) {
      if (done())
        return true;
      if (chip->state() == CoreState::Running) {
        chip->advance();
        continue;
      }
      if (chip->state() != CoreState::Halted || reg(kPc) != 0x08)
        return done();
      auto outcome = server.serve();
      if (outcome != SemihostServer::Outcome::Served)
        return done();
      chip->go();
    }
    return done();
  }
};

inline LoadedClassic LoadClassic(const std::string& profileName, const std::string& extra = "") {
  LoadedClassic c;
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(ReadWholeFile(std::string(SIM_PROFILE_DIR) + "/" + profileName, bytes));
  ClassicProfile p;
  std::string error;
  EXPECT_TRUE(ParseClassicProfile(std::string(bytes.begin(), bytes.end()) + "\n" + extra, p, error))
      << error;
  EXPECT_TRUE(c.elf.load(std::string(SIM_FIRMWARE_DIR) + "/" + p.firmware, error)) << error;
  c.chip = ClassicChip::Create(p, error);
  EXPECT_NE(c.chip, nullptr) << error;
  if (!c.chip)
    return c;
  EXPECT_TRUE(c.chip->loadFirmware(c.elf, error)) << error;
  c.chip->powerOn();
  return c;
}

// The same, halted a thousand instructions into the start-up code.
inline LoadedClassic LoadHalted(const std::string& profileName, const std::string& extra = "") {
  LoadedClassic c = LoadClassic(profileName, extra);
  if (c.chip) {
    c.chip->advance(1000);
    c.chip->halt();
  }
  return c;
}

} // namespace sim::test
