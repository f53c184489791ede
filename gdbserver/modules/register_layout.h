// Register numbering and layouts shared by every register module.
//
// Three numberings meet here: the GDB register numbers of GDB's Arm
// M-profile register set (the regnum of the target descriptions), the
// probe's register selectors (the DCRSR.REGSEL values of Armv7-M and
// Armv8-M, sent unchanged in single-register reads and writes) and the word
// positions of the register blocks that the probe returns in one command.
#pragma once

#include <cstddef>
#include <cstdint>

#include "probe/probe_types.h" // CoreRegisterBlock (92 bytes), FpuRegisterBlock (132 bytes)

// ------------------------------------------------------------ GDB numbers
enum GdbRegister : uint32_t {
  GDB_REG_R0 = 0, // r0-r12 are 0-12
  GDB_REG_R12 = 12,
  GDB_REG_SP = 13,
  GDB_REG_LR = 14,
  GDB_REG_PC = 15,
  // 16-24 are the FPA registers of GDB's default Arm layout: never present.
  GDB_REG_XPSR = 25,
  GDB_REG_D0 = 26, // d0-d15 are 26-41, 64 bits each
  GDB_REG_D15 = 41,
  GDB_REG_FPSCR = 42,
  GDB_REG_PRIMASK = 93,
  GDB_REG_BASEPRI = 94,
  GDB_REG_FAULTMASK = 95,
  GDB_REG_CONTROL = 96,
  GDB_REG_MSP = 97,
  GDB_REG_PSP = 98,
  GDB_REG_MSP_NS = 99, // 99-106: banked stack pointers and limits
  GDB_REG_PSP_NS = 100,
  GDB_REG_MSP_S = 101,
  GDB_REG_PSP_S = 102,
  GDB_REG_MSPLIM_S = 103,
  GDB_REG_PSPLIM_S = 104,
  GDB_REG_MSPLIM_NS = 105,
  GDB_REG_PSPLIM_NS = 106,
  GDB_REG_PRIMASK_S = 107, // 107-110: secure special registers
  GDB_REG_CONTROL_S = 110,
  GDB_REG_PRIMASK_NS = 111, // 111-114: non-secure special registers
  GDB_REG_CONTROL_NS = 114,
};

// ------------------------------------------------------------ probe selectors
enum RegisterSelector : uint8_t {
  REGSEL_R0 = 0, // R0-R12 are 0-12
  REGSEL_SP = 13,
  REGSEL_LR = 14,
  REGSEL_PC = 15, // debug return address
  REGSEL_XPSR = 16,
  REGSEL_MSP = 17,
  REGSEL_PSP = 18,
  REGSEL_SPECIAL = 20, // CONTROL 31-24, FAULTMASK 23-16, BASEPRI 15-8, PRIMASK 7-0
  REGSEL_MSP_NS = 24,  // 24-31 in the order of SecExtRegisterBlock words 0-7
  REGSEL_PSPLIM_NS = 31,
  REGSEL_FPSCR = 33,
  REGSEL_SPECIAL_S = 34,  // secure special-register word, layout as REGSEL_SPECIAL
  REGSEL_SPECIAL_NS = 35, // non-secure special-register word
  REGSEL_S0 = 64,         // S0-S31 are 64-95
};

// ------------------------------------------------------------ block layouts
// Word positions in CoreRegisterBlock. Words 15-17 are views of xPSR that
// the probe layer computes; no module shows them to GDB.
enum CoreRegisterWord : int {
  CORE_WORD_SP = 13,
  CORE_WORD_LR = 14,
  CORE_WORD_APSR = 15,
  CORE_WORD_IPSR = 16,
  CORE_WORD_EPSR = 17,
  CORE_WORD_MSP = 18,
  CORE_WORD_PSP = 19,
  CORE_WORD_XPSR = 20,
  CORE_WORD_PC = 21,
  CORE_WORD_SPECIAL = 22, // bytes 88-91: PRIMASK, BASEPRI, FAULTMASK, CONTROL
};
inline constexpr int kFpuWordFpscr = 32; // FpuRegisterBlock: S0-S31, then FPSCR

// Armv8-M security-extension registers, read one by one (selectors 24-31,
// 34, 35 in word order).
struct SecExtRegisterBlock {
  uint32_t word[10]; // 0-7 MSP_NS .. PSPLIM_NS; 8 secure, 9 non-secure special word
};
static_assert(sizeof(SecExtRegisterBlock) == 40);
inline constexpr int kSecExtWordSpecialS = 8;
inline constexpr int kSecExtWordSpecialNS = 9;

// What RegisterCache::refresh reads.
enum RegisterBlockKind : int {
  REGISTER_BLOCK_CORE = 0,
  REGISTER_BLOCK_FPU = 1,
  REGISTER_BLOCK_SECEXT = 2,
};

// Writing xPSR through the probe must keep the Thumb bit set: clearing it
// makes the core fault on its next instruction. Bit 5 and below belong to
// IPSR (the exception number) and pass unchanged.
inline constexpr uint32_t kXpsrThumbBit = 0x01000000;

// ------------------------------------------------------------ register text
// Longest `g` text of any module: R0-R15, xPSR, 33 floating-point words,
// four special registers, two stack pointers and 16 security-extension
// registers, 8 digits each.
inline constexpr size_t kRegisterTextMax = 576;
// Room for the longest text and its NUL.
inline constexpr size_t kRegisterTextBufferSize = kRegisterTextMax + 1;
// Filler for GDB registers 16-24 of GDB's default Arm layout (eight 96-bit
// FPA registers and the 32-bit FPS), sent while GDB has no target description.
inline constexpr size_t kNoDescriptionFiller = 200;

// Writes `value` at `position` as 8 lowercase hex digits in target byte
// order (least significant byte first) and returns the position behind
// them. The caller guarantees the room.
size_t appendHex32(char* text, size_t position, uint32_t value);
// Reads exactly 8 hex digits at `text` (target byte order) into `value`, as
// the number they spell read big-endian. False when fewer than 8 digits are there.
bool parseHexField32(const char* text, uint32_t& value);
