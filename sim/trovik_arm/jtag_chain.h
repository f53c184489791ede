/*
 * The stand-in probe's JTAG chain: the devices behind the probe's JTAG
 * connector, each with its TAP controller, instruction register, IDCODE and
 * BYPASS registers (IEEE 1149.1).
 *
 * Bits travel as the probe's raw transfer and XVC carry them: vectors of
 * bytes, least significant bit of byte 0 first. Every bit is one TCK cycle:
 * TDO is what the chain drives before the rising edge (the lowest bit of the
 * selected register while shifting, 0 otherwise), then TDI is shifted in and
 * the TAP moves by TMS.
 *
 * Devices are listed from TDO: the first device's register is the last in
 * the chain, so its IDCODE comes out first after Test-Logic-Reset. The
 * IDCODE instruction is loaded by Test-Logic-Reset; the all-ones instruction
 * and every instruction other than IDCODE select the 1-bit BYPASS register.
 */
#ifndef SIM_TROVIK_ARM_JTAG_CHAIN_H
#define SIM_TROVIK_ARM_JTAG_CHAIN_H

#include <cstdint>
#include <string>
#include <vector>

namespace trovik_sim {

struct JtagTapInfo {
  uint32_t idcode = 0;
  unsigned irLength = 4;          // 2..32
  uint32_t idcodeInstruction = 0; // the IDCODE opcode; 0: all ones but bit 0
};

// The 16 TAP states of IEEE 1149.1.
enum class TapState {
  TestLogicReset,
  RunTestIdle,
  SelectDrScan,
  CaptureDr,
  ShiftDr,
  Exit1Dr,
  PauseDr,
  Exit2Dr,
  UpdateDr,
  SelectIrScan,
  CaptureIr,
  ShiftIr,
  Exit1Ir,
  PauseIr,
  Exit2Ir,
  UpdateIr,
};

const char* TapStateName(TapState s);
TapState TapNextState(TapState s, bool tms);

class JtagChain {
public:
  // The chip's JTAG-DP alone: IDCODE 0x4BA00477, IR length 4.
  JtagChain();
  explicit JtagChain(std::vector<JtagTapInfo> devices);

  // "IDCODE IRLEN [IDCODE-INSTRUCTION]" (numbers decimal or 0x hex):
  // true and the device, or false and the reason.
  static bool ParseDevice(const std::string& text, JtagTapInfo* tap, std::string* error);

  // One TCK cycle; gives TDO.
  bool Clock(bool tms, bool tdi);
  // numBits cycles from byte vectors (LSB first); tdo gets ceil(numBits/8)
  // bytes, the unused high bits of its last byte cleared.
  void Shift(const uint8_t* tms, const uint8_t* tdi, uint8_t* tdo, uint64_t numBits);
  // As after power-on: every TAP in Test-Logic-Reset.
  void Reset();

  TapState state() const { return devices_.empty() ? TapState::TestLogicReset : devices_[0].state; }
  size_t size() const { return devices_.size(); }
  const JtagTapInfo& tap(size_t i) const { return devices_[i].tap; }
  uint32_t instruction(size_t i) const { return devices_[i].ir; }

private:
  struct Device {
    JtagTapInfo tap;
    TapState state = TapState::TestLogicReset;
    uint32_t ir = 0;      // the instruction in force
    uint32_t irShift = 0; // the instruction register's shift stage
    uint32_t dr = 0;      // the selected data register's shift stage
    unsigned drLength = 32;
  };
  static void Enter(Device& d, TapState next);
  static uint32_t Mask(unsigned bits) { return bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1); }

  std::vector<Device> devices_;
};

} // namespace trovik_sim

#endif
