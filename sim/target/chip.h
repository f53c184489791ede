// A simulated Cortex-M chip: the core runs real Thumb code on the Unicorn CPU
// emulator; flash, RAM, the debug and system registers, the flash-patch unit,
// the DWT comparators, the ROM table and ITM/SWO are modelled here.
//
// Time is deterministic: the core only runs inside advance(), which executes
// a fixed number of instructions, so the same sequence of calls always gives
// the same state. Not thread-safe: one caller at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chip_profile.h"
#include "elf_image.h"

namespace sim {

enum class CoreState {
  Running,
  Halted,
  LockedUp,    // a fault stopped the core; only a halt or a reset leaves it
  HeldInReset, // the reset line is asserted
  PoweredOff,
};

// Debug fault status bits (DFSR) as the chip sets them on a halt.
inline constexpr uint32_t kDfsrHalted = 1u << 0;
inline constexpr uint32_t kDfsrBkpt = 1u << 1;
inline constexpr uint32_t kDfsrDwtTrap = 1u << 2;
inline constexpr uint32_t kDfsrVcatch = 1u << 3;

class Chip {
public:
  // Builds a powered-off chip with erased flash. Fails on an unusable
  // profile (memory not 4 KB aligned, overlapping regions).
  static std::unique_ptr<Chip> Create(const ChipProfile& profile, std::string& error);
  ~Chip();
  Chip(const Chip&) = delete;
  Chip& operator=(const Chip&) = delete;

  const ChipProfile& profile() const;

  // Flash contents, exactly profile().flash.size bytes.
  const std::vector<uint8_t>& flash() const;
  // Replaces the flash contents; shorter images are padded with 0xFF.
  void setFlash(const std::vector<uint8_t>& image);
  // The erased flash image with the loadable segments of `elf` that fall
  // into flash (or into its alias at 0) programmed.
  static bool BuildFlashImage(const ChipProfile& profile, const ElfImage& elf,
                              std::vector<uint8_t>& image, std::string& error);

  // Power: powerOn is a power-on reset (debug logic included); the core then
  // runs from its reset vector.
  void powerOn();
  void powerOff();
  bool isPowered() const;
  // The reset line: asserted holds core and system in reset; releasing it
  // starts the core from its reset vector (honouring vector catch).
  void setResetLine(bool asserted);
  bool resetLineAsserted() const;

  // Lets a running core execute up to `instructions` (default: the
  // profile's run quantum). Does nothing when the core is not running.
  void advance();
  void advance(uint64_t instructions);
  // Instructions executed since power-on: the chip's notion of time.
  uint64_t instructionCount() const;
  CoreState state() const;

  // Debug access through the AHB access port: one transfer of 1, 2 or 4
  // bytes at an address aligned to its width. False is a bus fault.
  bool debugRead(uint32_t address, unsigned width, uint32_t& value);
  bool debugWrite(uint32_t address, unsigned width, uint32_t value);
  // The same through access port `ap` (false when there is no such port).
  bool debugRead(unsigned ap, uint32_t address, unsigned width, uint32_t& value);
  bool debugWrite(unsigned ap, uint32_t address, unsigned width, uint32_t value);

  // Core registers by DCRSR.REGSEL selector; only while halted.
  bool readCoreRegister(unsigned selector, uint32_t& value);
  bool writeCoreRegister(unsigned selector, uint32_t value);

  // Debug-port and access-port registers.
  bool readDpRegister(uint32_t reg, uint32_t& value) const;
  bool readApRegister(unsigned ap, uint32_t reg, uint32_t& value) const;
  bool writeApRegister(unsigned ap, uint32_t reg, uint32_t value);
  bool hasAccessPort(unsigned ap) const;

  // SWO output of the ITM: raw trace bytes in the order the core wrote them.
  size_t swoPending() const;
  size_t readSwo(uint8_t* destination, size_t capacity);
  void discardSwo();

private:
  struct Impl;
  explicit Chip(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> d_;
};

} // namespace sim
