// A simulated classic ARM chip (an ARM926EJ-S with CP15, or an ARM7TDMI
// without): the core runs real ARM and Thumb code on Unicorn's ARM926 model;
// exception entry, IRQ and FIQ from an interrupt request register the
// firmware writes, the EmbeddedICE logic (two watchpoint units, vector catch,
// debug status), CP15 as the debugger sees it, an optional ETM register file
// and a ring of executed addresses are modelled here.
//
// Like sim::Chip, time is deterministic (the core only runs inside advance()
// or a step) and the class is not thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chip.h"
#include "chip_profile.h"
#include "elf_image.h"

namespace sim {

enum class ClassicCore { Arm926, Arm7 };

struct ClassicProfile {
  std::string name = "arm926";
  ClassicCore core = ClassicCore::Arm926;  // "core": arm926 | arm7
  uint32_t cp15Id = 0x41069265;            // "cp15_part" replaces bits 15:4 (the part number)
  AddressRange flash{0x00000000, 0x00100000}; // "flash": BASE SIZE (vectors at 0)
  AddressRange ram{0x00200000, 0x00020000};   // "ram": BASE SIZE
  bool highVectorRam = true;  // "high_vector_ram": 4 KB of RAM at 0xFFFF0000 (ARM926 only)
  uint64_t runQuantum = 10000;                // "run_quantum"
  std::string firmware;                       // "firmware"; default the core's test firmware
  std::vector<AddressRange> failingRanges;    // "fault.memory": BASE SIZE (repeatable)
  uint32_t etmVersion = 0;   // "etm": VERSION CONFIG, e.g. 0x21 0x00010124; 0 = no ETM
  uint32_t etmConfig = 0;
  uint32_t traceCapacity = 4096;              // "trace_buffer": entries of the address ring

  bool hasCp15() const { return core == ClassicCore::Arm926; }
  bool hasVectorCatch() const { return core == ClassicCore::Arm926; }
};

bool LoadClassicProfile(const std::string& path, ClassicProfile& profile, std::string& error);
bool ParseClassicProfile(const std::string& text, ClassicProfile& profile, std::string& error);
// True when a profile text names a classic core ("core = arm926|arm7"), so a
// loader can tell it from a Cortex-M chip profile before parsing.
bool IsClassicProfileText(const std::string& text);

// EmbeddedICE register numbers.
namespace ice {
inline constexpr unsigned kDebugControl = 0, kDebugStatus = 1, kVectorCatch = 2,
                          kCommsControl = 4, kCommsData = 5;
inline constexpr unsigned kUnit0 = 8, kUnit1 = 16; // AV, AM, DV, DM, CV, CM follow
inline constexpr uint32_t kCtrlEnable = 1u << 8;   // of the control value
inline constexpr uint32_t kCtrlRw = 1u << 0, kCtrlNopc = 1u << 3;
} // namespace ice

// Why the core last entered debug state (also the method-of-entry field of
// the debug status on the ARM926).
enum class HaltReason : uint32_t {
  None = 0,
  Breakpoint0 = 1,
  Breakpoint1 = 2,
  BkptInstruction = 3, // also a software breakpoint of the debugger
  VectorCatch = 4,
  Watchpoint0 = 6,
  Watchpoint1 = 7,
  Request = 9, // DBGRQ, a halt or the end of a step
};

struct IceUnit {
  uint32_t av = 0, am = 0, dv = 0, dm = 0, cv = 0, cm = 0;
};

class ClassicChip {
public:
  static std::unique_ptr<ClassicChip> Create(const ClassicProfile& profile, std::string& error);
  ~ClassicChip();
  ClassicChip(const ClassicChip&) = delete;
  ClassicChip& operator=(const ClassicChip&) = delete;

  const ClassicProfile& profile() const;
  // Programs the flash with the loadable segments of `elf` that fall into it.
  bool loadFirmware(const ElfImage& elf, std::string& error);
  const std::vector<uint8_t>& flash() const;
  void setFlash(const std::vector<uint8_t>& image);

  // Power-on resets everything, the EmbeddedICE logic included; reset() is
  // the system reset (nRESET), which leaves the debug logic alone and halts
  // at the reset vector when vector catch bit 0 is set.
  void powerOn();
  void powerOff();
  bool isPowered() const;
  void reset();

  void advance();
  void advance(uint64_t instructions);
  uint64_t instructionCount() const;
  CoreState state() const;
  HaltReason haltReason() const;

  // Debug requests. go() resumes past a breakpoint at the PC (as a probe
  // does); step() executes one instruction, an exception entry included.
  void halt();
  void go();
  void step();

  // Registers in the probe's classic numbering: 0-7 R0-R7, 8 CPSR, 9 PC,
  // 10-16 R8-R14 of User/System, 17 SPSR_fiq, 18-24 R8-R14_fiq, 25-27
  // SPSR/R13/R14_svc, 28-30 abt, 31-33 irq, 34-36 und. Only while halted.
  static constexpr unsigned kRegisterCount = 37;
  bool readRegister(unsigned index, uint32_t& value);
  bool writeRegister(unsigned index, uint32_t value);
  static const char* RegisterName(unsigned index);

  // Debugger memory access (never triggers watchpoints). Flash is read-only.
  bool debugRead(uint32_t address, unsigned width, uint32_t& value);
  bool debugWrite(uint32_t address, unsigned width, uint32_t value);
  bool debugReadBlock(uint32_t address, uint8_t* data, size_t size);
  bool debugWriteBlock(uint32_t address, const uint8_t* data, size_t size);

  // EmbeddedICE registers (unknown numbers read 0 and ignore writes).
  uint32_t readIce(unsigned reg);
  void writeIce(unsigned reg, uint32_t value);
  IceUnit iceUnit(unsigned unit) const;
  void setIceUnit(unsigned unit, const IceUnit& value);

  // Software breakpoints of the debugger (RAM only): they halt like a BKPT
  // but leave memory as it is.
  bool addSoftwareBreakpoint(uint32_t address);
  void removeSoftwareBreakpoint(uint32_t address);

  // CP15 (ARM926 only): false when there is none or the register is unknown,
  // and for a read of a cache or TLB operation (write-only on the core).
  // The TLB lockdown registers, and a part 0x606's protection and region
  // registers (c5, c6), are kept by the chip itself.
  bool cp15Read(uint32_t crn, uint32_t crm, uint32_t op1, uint32_t op2, uint32_t& value);
  bool cp15Write(uint32_t crn, uint32_t crm, uint32_t op1, uint32_t op2, uint32_t value);

  // ETM register file (profile "etm"): 0 when absent.
  uint32_t etmVersion() const;
  uint32_t etmRead(uint32_t reg) const;
  bool etmWrite(uint32_t reg, uint32_t value);

  // The ring of executed instruction addresses, oldest first.
  void setTraceEnabled(bool on);
  bool traceEnabled() const;
  void clearTrace();
  bool setTraceCapacity(uint32_t entries);
  uint32_t traceCapacity() const;
  uint32_t traceCount() const;
  // Copies up to `max` entries from the `offset`-th oldest on; the count.
  uint32_t readTrace(uint32_t offset, uint32_t* out, uint32_t max) const;

private:
  struct Impl;
  explicit ClassicChip(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> d_;
};

} // namespace sim
