// RegisterModule: the per-core object through which a GDB session reads and
// writes the target's registers (the g, G, p and P packets, the PC of a
// continue or step with an address) and obtains its target description.
//
// The device creates one per connection with RegisterModule::create and owns
// it. Every probe access goes through the gate DbgDevAccess on the module's
// access port.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modules/register_layout.h"
#include "server/value_types.h"
#include "target/target_device.h"

class RegisterModule : public TargetModule {
public:
  // Results of setRegisterValue and writeAllRegisters besides 0.
  static constexpr int kMalformed = -1;  // writeAllRegisters: text too short or a bad field
  static constexpr int kWriteFailed = 1; // a probe write (or the read it needed) failed
  static constexpr int kProbeClosed = 2; // no probe open: nothing was done

  RegisterModule(TargetDevice* device, int apId) : TargetModule(device), apId_(apId) {}
  ~RegisterModule() override = default;
  RegisterModule(const RegisterModule&) = delete;
  RegisterModule& operator=(const RegisterModule&) = delete;

  // The register module for a core: CPUID part number `coreId` (12 bits),
  // `probeCapable` when the probe firmware can serve the floating-point and
  // Armv8-M modules (generation above 2 or JTAG version above 14),
  // `trustZoneActive` when an Armv8-M core has its security extension on.
  // A core whose floating-point unit is missing, or whose probe cannot read
  // the floating-point block, gets the core-only register set. Probes the
  // target through the gate; never fails (the Cortex-M3 module is the
  // fall-back of every core).
  static RegisterModule* create(TargetDevice* device, int apId, uint32_t coreId, bool probeCapable,
                                bool trustZoneActive);

  // Bits of a GDB register in p replies: 64 for d0-d15, else 32.
  static int registerBitSize(uint32_t number);

  int getApId() const { return apId_; }

  // The g reply text of all registers, NUL-terminated, into `buffer` of
  // `capacity` bytes (kRegisterTextBufferSize always suffices). Returns the
  // character count, or 0 on failure with nothing written. `fromCache`
  // formats the values of the last successful fresh read instead of asking
  // the probe (for a target that runs). Without a target description GDB
  // expects its default Arm layout: 200 filler digits stand for registers
  // 16-24 and the floating-point words are left out.
  virtual int printAllRegisters(char* buffer, size_t capacity, bool targetDescriptionSent,
                                bool fromCache) = 0;
  // One register read fresh from the probe: 0, or -1 when the read failed
  // (the value is then untouched). A number without a register gives 0.
  virtual int getRegisterValue(uint32_t number, EndianAwareType<unsigned long long>& value) = 0;
  // The 32-bit form: the low 32 bits (0 when the read failed).
  virtual int getRegisterValue(uint32_t number, EndianAwareType<unsigned int>& value);
  // Writes the register's numeric value (both halves for a D register):
  // 0 (also for a number without a register), kWriteFailed, kProbeClosed.
  virtual int setRegisterValue(uint32_t number,
                               const EndianAwareType<unsigned long long>& value) = 0;
  virtual int setRegisterValue(uint32_t number, const EndianAwareType<unsigned int>& value);
  // The G packet data from its first digit, NUL-terminated (a trailing "#"
  // is allowed). Writes the core registers (and xPSR, D0-D15, FPSCR where the
  // module has a floating-point unit) in order and stops at the first
  // failure: 0, kMalformed, kWriteFailed, kProbeClosed. Every result other
  // than 0 is a failure to report to GDB.
  virtual int writeAllRegisters(const char* data) = 0;
  // The whole core block, straight from the probe: the gate's result.
  virtual int readRegisterBlock(CoreRegisterBlock& block) = 0;
  // GDB target description of this module (static storage).
  virtual const char* getTargetDescription() = 0;
  // Whether the core has GDB register `number`: the p and P packets of a
  // number it lacks are errors, not a 0 read or a write that goes nowhere.
  virtual bool hasRegister(uint32_t number) const = 0;

private:
  int apId_;
};
