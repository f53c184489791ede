// The register modules of the Cortex-M families.
//
// CM3RegisterModule: Armv7-M without floating point (and the fall-back of
// every core). CM4RegisterModule: Armv7-M with a single-precision FPU
// (Cortex-M4, M7). CM33/CM55/CM85RegisterModule: Armv8-M Mainline, with the
// security-extension registers when TrustZone is active. All five run on
// one engine, FamilyRegisterModule; they differ in which register groups
// they have and in their log texts.
#pragma once

#include "modules/register_module.h"

// Texts and shape of one family.
struct RegisterFamily {
  const char* word;           // "CM3", "CM4", "CM33" ... in log texts
  const char* secExtReader;   // operation name of the security-extension read
  const char* coreReadFailed; // getRegisterValue's text when the core block read fails
  const char* secExtFailed;   // printAllRegisters' text when the security read fails
  // The failure line of a write shows the word sent to the probe (true) or
  // the low 32 bits of the value asked for (false).
  bool logSentWord;
};

// The blocks of the last successful fresh read. Zero and invalid at
// construction; valid from the first successful refresh on.
class RegisterCache {
public:
  virtual ~RegisterCache() = default;
  bool isValid() const { return valid_ != 0; }

  CoreRegisterBlock core{};
  FpuRegisterBlock fpu{};
  SecExtRegisterBlock secExt{};

private:
  friend class FamilyRegisterModule;
  uint8_t valid_ = 0;
};

class FamilyRegisterModule : public RegisterModule {
public:
  FamilyRegisterModule(TargetDevice* device, int apId, const RegisterFamily& family, bool fpu,
                       bool secExt);

  using RegisterModule::getRegisterValue;
  using RegisterModule::setRegisterValue;
  int printAllRegisters(char* buffer, size_t capacity, bool targetDescriptionSent,
                        bool fromCache) override;
  int getRegisterValue(uint32_t number, EndianAwareType<unsigned long long>& value) override;
  int setRegisterValue(uint32_t number, const EndianAwareType<unsigned long long>& value) override;
  int writeAllRegisters(const char* data) override;
  int readRegisterBlock(CoreRegisterBlock& block) override;
  const char* getTargetDescription() override;

  // The floating-point block straight from the probe: the gate's result.
  int readFpuRegisterBlock(FpuRegisterBlock& block);
  // The ten security-extension registers, one read each; stops at the first
  // failure (logged) and returns its result, else 0.
  int readSecExtRegisters(SecExtRegisterBlock& block);

  bool hasFpu() const { return fpu_; }
  bool hasSecExt() const { return secExt_; }
  const RegisterCache& cache() const { return cache_; }

  bool hasRegister(uint32_t number) const override;

private:
  bool _refresh(RegisterBlockKind kind);
  int _assign(uint32_t number, uint64_t value);
  int _writeSelector(uint8_t selector, uint32_t word, uint32_t number, uint32_t shown);

  const RegisterFamily& family_;
  bool fpu_;
  bool secExt_;
  RegisterCache cache_;
};

class CM3RegisterModule : public FamilyRegisterModule {
public:
  CM3RegisterModule(TargetDevice* device, int apId);
};

class CM4RegisterModule : public FamilyRegisterModule {
public:
  CM4RegisterModule(TargetDevice* device, int apId);
};

// The Armv8-M modules. `fpuPresent` false gives the integer-only core set
// (a core built without its optional FPU).
class CM33RegisterModule : public FamilyRegisterModule {
public:
  CM33RegisterModule(TargetDevice* device, int apId, bool trustZoneActive, bool fpuPresent = true);
  int readM33Registers(SecExtRegisterBlock& block) { return readSecExtRegisters(block); }
};

class CM55RegisterModule : public FamilyRegisterModule {
public:
  CM55RegisterModule(TargetDevice* device, int apId, bool trustZoneActive, bool fpuPresent = true);
  int readM55Registers(SecExtRegisterBlock& block) { return readSecExtRegisters(block); }
};

class CM85RegisterModule : public FamilyRegisterModule {
public:
  CM85RegisterModule(TargetDevice* device, int apId, bool trustZoneActive, bool fpuPresent = true);
  int readM85Registers(SecExtRegisterBlock& block) { return readSecExtRegisters(block); }
};

// What the connection learns about the floating-point unit of a core.
enum FpuProbeResult : int {
  FPU_PRESENT = 0,    // registers readable
  FPU_ABSENT = 1,     // the core has none (CPACR CP10/CP11 read as zero)
  FPU_UNREADABLE = 2, // the probe firmware cannot read the floating-point block
};
// Looks at MVFR0 and CPACR (restoring CPACR) and tries one floating-point
// block read. A question the target does not answer counts as present.
FpuProbeResult probeFloatingPointUnit(int apId);

// The target descriptions (static storage).
const char* targetDescriptionXml(bool fpu, bool secExt);
