/*
 * Chooses a Cortex-M register module from the core's part number and decides whether its
 * floating-point registers can be used. Each of the five family constructors hands
 * FamilyRegisterModule a RegisterFamily of log texts, plus flags for the FPU and the security
 * extension. RegisterModule::create falls back to the CM3 module unless the probe is capable and
 * the part is an FPU-capable Armv7-M or an Armv8-M part. For those parts it first calls
 * probeFloatingPointUnit, which holds the gate's mutex while it checks MVFR0 and CPACR and tries
 * one floating-point block read. Memory words pass through the DbgDevAccess singleton as
 * little-endian bytes.
 */
#include "modules/cortex_m_register_modules.h"

#include "probe/dbgdev_access.h"
#include "probe/scoped_lock.h"
#include "server/dbg_log.h"

namespace {

// CM4, CM33, CM55 and CM85 share this core-read failure text; CM3 has its own.
const char kCoreReadFailed[] = "FAILED to get CPU REGISTER Values from the target\n";

// Only CM3 has an empty security-extension failure text together with logSentWord true; the other
// four log the requested value on a failed write.
const RegisterFamily kCM3 = {"CM3", "readM3Registers",
                             "FAILED to REGISTER Values from the target\n", "", true};
const RegisterFamily kCM4 = {"CM4", "readM4Registers", kCoreReadFailed, "", false};
const RegisterFamily kCM33 = {"CM33", "readM33Registers", kCoreReadFailed,
                              "CM33 Failed to read M33 registers\n", false};
const RegisterFamily kCM55 = {"CM55", "readM55Registers", kCoreReadFailed,
                              "CM55 Failed to read M55 registers\n", false};
const RegisterFamily kCM85 = {"CM85", "readM85Registers", kCoreReadFailed,
                              "CM85 Failed to read M85 registers\n", false};

// CPUID part numbers (bits 15:4).
constexpr uint32_t kPartCortexM4 = 0xC24;
// The M7 has no family of its own: it reaches the default branch in create and gets the CM4 module
// when its FPU is usable.
constexpr uint32_t kPartCortexM7 = 0xC27;
constexpr uint32_t kPartCortexM33 = 0xD21;
constexpr uint32_t kPartCortexM55 = 0xD22;
constexpr uint32_t kPartCortexM85 = 0xD23;

// Media and VFP feature register 0: non-zero on every core with an FPU.
constexpr uint32_t kMvfr0 = 0xE000EF40;
// Coprocessor access control: CP10 and CP11 (bits 23:20) read as zero on a
// core without an FPU, whatever is written.
constexpr uint32_t kCpacr = 0xE000ED88;
constexpr uint32_t kCpacrFpuBits = 0x00F00000;

// Reads four bytes and assembles them little-endian: bytes 78 56 34 12 give 0x12345678. Any
// non-zero result from ReadMemory is a failure, and `value` is then left as it was.
bool _readWord(int apId, uint32_t address, uint32_t& value) {
  uint8_t bytes[4];
  if (DbgDevAccess::getInstance().ReadMemory(address, bytes, 4, nullptr, apId) != 0) {
    return false;
  }
  value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
          uint32_t(bytes[3]) << 24;
  return true;
}

// Splits the word lowest byte first, the inverse of _readWord; success only when WriteMemory
// returns 0.
bool _writeWord(int apId, uint32_t address, uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return DbgDevAccess::getInstance().WriteMemory(address, bytes, 4, nullptr, apId) == 0;
}

// Each step that cannot decide answers true, so false comes only from a definite absence. A
// non-zero MVFR0, an unreadable CPACR, or CP10/CP11 already set each mean present. Otherwise the
// bits are written set, read back and CPACR restored, and the result depends on whether they
// stuck.
bool _fpuImplemented(int apId) {
  uint32_t mvfr0 = 0;
  if (_readWord(apId, kMvfr0, mvfr0) && mvfr0 != 0) {
    return true;
  }
  uint32_t cpacr = 0;
  if (!_readWord(apId, kCpacr, cpacr)) {
    return true; // no answer: trust the part number
  }
  if ((cpacr & kCpacrFpuBits) != 0) {
    return true;
  }
  // The bits stick only where the coprocessors exist; put CPACR back after.
  uint32_t probe = 0;
  // If the write or the read-back fails, the original CPACR is still written back and the answer
  // is present.
  if (!_writeWord(apId, kCpacr, cpacr | kCpacrFpuBits) || !_readWord(apId, kCpacr, probe)) {
    _writeWord(apId, kCpacr, cpacr);
    return true;
  }
  // The original value goes back before either answer, and the result of that write is not
  // checked.
  _writeWord(apId, kCpacr, cpacr);
  return (probe & kCpacrFpuBits) != 0;
}

} // namespace

CM3RegisterModule::CM3RegisterModule(TargetDevice* device, int apId)
    : FamilyRegisterModule(device, apId, kCM3, false, false) {}

CM4RegisterModule::CM4RegisterModule(TargetDevice* device, int apId)
    : FamilyRegisterModule(device, apId, kCM4, true, false) {}

CM33RegisterModule::CM33RegisterModule(TargetDevice* device, int apId, bool trustZoneActive,
                                       bool fpuPresent)
    : FamilyRegisterModule(device, apId, kCM33, fpuPresent, trustZoneActive) {}

CM55RegisterModule::CM55RegisterModule(TargetDevice* device, int apId, bool trustZoneActive,
                                       bool fpuPresent)
    : FamilyRegisterModule(device, apId, kCM55, fpuPresent, trustZoneActive) {}

CM85RegisterModule::CM85RegisterModule(TargetDevice* device, int apId, bool trustZoneActive,
                                       bool fpuPresent)
    : FamilyRegisterModule(device, apId, kCM85, fpuPresent, trustZoneActive) {}

FpuProbeResult probeFloatingPointUnit(int apId) {
  DbgDevAccess& gate = DbgDevAccess::getInstance();
  ScopedLock lock(gate.mutex()); // CPACR is read, changed and restored as one unit
  if (!_fpuImplemented(apId)) {
    return FPU_ABSENT;
  }
  // Firmware without the floating-point block read refuses it before
  // anything is sent; any other failure (a running core) says nothing.
  FpuRegisterBlock block;
  // Only DBGDEV_E_NOT_SUPPORTED makes the unit unreadable; the block's contents are never used.
  if (gate.ReadAllFpuRegisters(&block, apId) == DBGDEV_E_NOT_SUPPORTED) {
    return FPU_UNREADABLE;
  }
  return FPU_PRESENT;
}

RegisterModule* RegisterModule::create(TargetDevice* device, int apId, uint32_t coreId,
                                       bool probeCapable, bool trustZoneActive) {
  const char* name = "createRegisterModule";
  const bool armv8m =
      coreId == kPartCortexM33 || coreId == kPartCortexM55 || coreId == kPartCortexM85;
  const bool armv7mFpu = coreId == kPartCortexM4 || coreId == kPartCortexM7;
  // A probe that is not capable, or a part outside M4/M7/M33/M55/M85 (for example 0xC23), gets the
  // CM3 module without touching the target. coreId is compared directly against part numbers, so
  // it must be the bits 15:4 field.
  if (!probeCapable || (!armv8m && !armv7mFpu)) {
    return new CM3RegisterModule(device, apId);
  }
  const FpuProbeResult fpu = probeFloatingPointUnit(apId);
  if (fpu == FPU_ABSENT) {
    dbgLog(DBG_LOG_INFO, name, "No floating-point unit: core registers only\n");
  } else if (fpu == FPU_UNREADABLE) {
    dbgLog(DBG_LOG_WARNING, name,
           "Probe firmware cannot read the floating-point registers: core registers only\n");
  }
  // Only FPU_PRESENT turns on floating point. Absent and unreadable both give core registers only,
  // differing just in the log level.
  const bool withFpu = fpu == FPU_PRESENT;
  // Armv8-M parts keep their own family whether or not the FPU is usable. M4 and M7 reach the
  // default branch and drop to CM3 without one.
  switch (coreId) {
  case kPartCortexM33:
    return new CM33RegisterModule(device, apId, trustZoneActive, withFpu);
  case kPartCortexM55:
    return new CM55RegisterModule(device, apId, trustZoneActive, withFpu);
  case kPartCortexM85:
    return new CM85RegisterModule(device, apId, trustZoneActive, withFpu);
  default:
    if (withFpu) {
      return new CM4RegisterModule(device, apId);
    }
    return new CM3RegisterModule(device, apId);
  }
}
