/*
 * Simulates a JTAG scan chain of TAPs that share TMS. Every TAP therefore steps through the
 * 16-state TAP controller in lockstep, while each TAP keeps its own IR and DR. `Clock` moves one
 * bit: in Shift-IR or Shift-DR it shifts TDI through every register toward TDO, then moves all
 * TAPs to the next state, with `Enter` applying that state's capture, update or reset action.
 * `Shift` drives `Clock` over packed TMS and TDI bit buffers. `ParseDevice` checks the text form
 * of one TAP before a chain is built from such descriptions.
 */
#include "jtag_chain.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace trovik_sim {

namespace {

constexpr uint32_t kDpIdcode = 0x4BA00477u;
constexpr unsigned kDpIrLength = 4;
constexpr unsigned kMaxIrLength = 32;
// Capture-IR loads ...01: the two lowest bits are fixed by the standard,
// which lets a host find the IR lengths of an unknown chain.
constexpr uint32_t kIrCapture = 0x1u;

uint32_t DefaultIdcodeInstruction(unsigned irLength) {
  // With a 4-bit IR this gives 0xF with bit 0 cleared, 0xE. This keeps the value off the all-ones
  // pattern and off the fixed capture value 0x1.
  uint32_t ones = irLength >= 32 ? 0xFFFFFFFFu : ((1u << irLength) - 1);
  return ones & ~1u;
}

} // namespace

const char* TapStateName(TapState s) {
  // Indexed by the enum's value, so this order must match the order of TapState.
  static const char* const names[] = {
      "Test-Logic-Reset", "Run-Test/Idle",  "Select-DR-Scan", "Capture-DR",
      "Shift-DR",         "Exit1-DR",       "Pause-DR",       "Exit2-DR",
      "Update-DR",        "Select-IR-Scan", "Capture-IR",     "Shift-IR",
      "Exit1-IR",         "Pause-IR",       "Exit2-IR",       "Update-IR"};
  return names[static_cast<int>(s)];
}

TapState TapNextState(TapState s, bool tms) {
  using T = TapState;
  // The standard TAP controller: from any state, five clocks with TMS high reach Test-Logic-Reset.
  switch (s) {
  case T::TestLogicReset:
    return tms ? T::TestLogicReset : T::RunTestIdle;
  case T::RunTestIdle:
    return tms ? T::SelectDrScan : T::RunTestIdle;
  case T::SelectDrScan:
    return tms ? T::SelectIrScan : T::CaptureDr;
  case T::CaptureDr:
    return tms ? T::Exit1Dr : T::ShiftDr;
  case T::ShiftDr:
    return tms ? T::Exit1Dr : T::ShiftDr;
  case T::Exit1Dr:
    return tms ? T::UpdateDr : T::PauseDr;
  case T::PauseDr:
    return tms ? T::Exit2Dr : T::PauseDr;
  case T::Exit2Dr:
    return tms ? T::UpdateDr : T::ShiftDr;
  case T::UpdateDr:
    return tms ? T::SelectDrScan : T::RunTestIdle;
  case T::SelectIrScan:
    return tms ? T::TestLogicReset : T::CaptureIr;
  case T::CaptureIr:
    return tms ? T::Exit1Ir : T::ShiftIr;
  case T::ShiftIr:
    return tms ? T::Exit1Ir : T::ShiftIr;
  case T::Exit1Ir:
    return tms ? T::UpdateIr : T::PauseIr;
  case T::PauseIr:
    return tms ? T::Exit2Ir : T::PauseIr;
  case T::Exit2Ir:
    return tms ? T::UpdateIr : T::ShiftIr;
  case T::UpdateIr:
    return tms ? T::SelectDrScan : T::RunTestIdle;
  }
  // Only reached for a value outside the enum.
  return T::TestLogicReset;
}

// The default chain is a single TAP with a 4-bit IR and the default IDCODE instruction.
JtagChain::JtagChain() : JtagChain({JtagTapInfo{kDpIdcode, kDpIrLength, 0}}) {}

JtagChain::JtagChain(std::vector<JtagTapInfo> devices) {
  for (JtagTapInfo& s : devices) {
    // An instruction of 0 means "not given", which is also what `ParseDevice` stores when the
    // third word is absent.
    if (s.idcodeInstruction == 0) {
      s.idcodeInstruction = DefaultIdcodeInstruction(s.irLength);
    }
    Device d;
    d.tap = s;
    devices_.push_back(d);
  }
  // Resetting loads every IR with its IDCODE instruction, so a DR scan right after construction
  // reads the IDCODEs.
  Reset();
}

bool JtagChain::ParseDevice(const std::string& text, JtagTapInfo* tap, std::string* error) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) {
    words.push_back(w);
  }
  if (words.size() < 2 || words.size() > 3) {
    *error = "expected IDCODE IRLEN [IDCODE-INSTRUCTION]";
    return false;
  }
  uint64_t values[3] = {0, 0, 0};
  for (size_t i = 0; i < words.size(); i++) {
    const char* s = words[i].c_str();
    char* end = nullptr;
    errno = 0;
    // Base 0 takes hex, octal or decimal. A leading '-' is refused because strtoull would accept
    // it and negate the value.
    values[i] = std::strtoull(s, &end, 0);
    if (s[0] == '-' || end == s || *end != 0 || errno != 0 || values[i] > 0xFFFFFFFFu) {
      *error = "not a 32-bit number: " + words[i];
      return false;
    }
  }
  if (values[1] < 2 || values[1] > kMaxIrLength) {
    *error = "IR length must be 2 to 32";
    return false;
  }
  if ((values[0] & 1u) == 0) {
    *error = "an IDCODE has bit 0 set";
    return false;
  }
  JtagTapInfo s;
  s.idcode = static_cast<uint32_t>(values[0]);
  s.irLength = static_cast<unsigned>(values[1]);
  s.idcodeInstruction = static_cast<uint32_t>(values[2]);
  // The instruction must not exceed `Mask(irLength)` and must not equal it, which the error text
  // names BYPASS.
  if (s.idcodeInstruction > Mask(s.irLength) || s.idcodeInstruction == Mask(s.irLength)) {
    *error = "the IDCODE instruction must fit the IR and differ from BYPASS";
    return false;
  }
  *tap = s;
  return true;
}

void JtagChain::Reset() {
  for (Device& d : devices_) {
    Enter(d, TapState::TestLogicReset);
  }
}

void JtagChain::Enter(Device& d, TapState next) {
  d.state = next;
  switch (next) {
  case TapState::TestLogicReset:
    d.ir = d.tap.idcodeInstruction;
    break;
  case TapState::CaptureIr:
    d.irShift = kIrCapture;
    break;
  case TapState::UpdateIr:
    d.ir = d.irShift & Mask(d.tap.irLength);
    break;
  case TapState::CaptureDr:
    // Any instruction other than the IDCODE instruction behaves as BYPASS and gives a 1-bit DR.
    if (d.ir == d.tap.idcodeInstruction) {
      d.dr = d.tap.idcode;
      d.drLength = 32;
    } else {
      d.dr = 0; // BYPASS captures 0
      d.drLength = 1;
    }
    break;
  default:
    break;
  }
}

bool JtagChain::Clock(bool tms, bool tdi) {
  if (devices_.empty()) {
    return tdi; // no device: the connector's TDI loops to TDO
  }
  // All TAPs share TMS and are always entered together, so the first TAP's state is the chain's
  // state.
  TapState s = devices_[0].state;
  bool tdo = false;
  if (s == TapState::ShiftDr || s == TapState::ShiftIr) {
    bool isIr = (s == TapState::ShiftIr);
    // The device nearest TDI takes TDI; each other one the bit that leaves
    // its neighbour on the TDI side.
    bool in = tdi;
    // The last TAP is nearest TDI and index 0 is nearest TDO. With one 4-bit TAP after Capture-IR,
    // TDO gives 1, 0, 0, 0 over four Shift-IR clocks.
    for (size_t k = devices_.size(); k-- > 0;) {
      Device& d = devices_[k];
      unsigned len = isIr ? d.tap.irLength : d.drLength;
      uint32_t& reg = isIr ? d.irShift : d.dr;
      bool out = (reg & 1u) != 0;
      reg = (reg >> 1) | (static_cast<uint32_t>(in) << (len - 1));
      reg &= Mask(len);
      in = out;
    }
    tdo = in;
  }
  // The shift above happens before this transition, so the clock that leaves Shift-IR or Shift-DR
  // with TMS high still moves a bit.
  TapState next = TapNextState(s, tms);
  for (Device& d : devices_) {
    Enter(d, next);
  }
  return tdo;
}

void JtagChain::Shift(const uint8_t* tms, const uint8_t* tdi, uint8_t* tdo, uint64_t numBits) {
  uint64_t numBytes = (numBits + 7) / 8;
  // Only set bits are written below, so the output bytes are cleared first. For example, 10 bits
  // clear 2 bytes.
  for (uint64_t i = 0; i < numBytes; i++) {
    tdo[i] = 0;
  }
  for (uint64_t i = 0; i < numBits; i++) {
    uint64_t byte = i / 8;
    unsigned bit = static_cast<unsigned>(i % 8);
    // Bits are taken and returned least significant first within each byte.
    bool out = Clock(((tms[byte] >> bit) & 1u) != 0, ((tdi[byte] >> bit) & 1u) != 0);
    if (out) {
      tdo[byte] = static_cast<uint8_t>(tdo[byte] | (1u << bit));
    }
  }
}

} // namespace trovik_sim
