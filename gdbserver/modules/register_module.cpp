/*
 * Reads and writes a Cortex-M core's registers for GDB through the DbgDevAccess gate on the
 * module's access port. FamilyRegisterModule maps GDB register numbers onto three blocks (core,
 * floating-point, security extension) and onto probe selectors for single writes.
 * printAllRegisters fills a cache with fresh block reads, or formats the cached blocks, and lays
 * them out in GDB's order. Single reads always go to the probe. Writes take the gate's mutex and
 * rebuild byte-sized special registers from a fresh read of the word that holds them.
 */
#include "modules/register_module.h"

#include <cstring>

#include "modules/cortex_m_register_modules.h"
#include "probe/dbgdev_access.h"
#include "probe/scoped_lock.h"
#include "server/dbg_log.h"

// ------------------------------------------------------------ RegisterModule

int RegisterModule::registerBitSize(uint32_t number) {
  // The 64-bit D registers are the only ones wider than 32 bits.
  return number >= GDB_REG_D0 && number <= GDB_REG_D15 ? 64 : 32;
}

// The 32-bit form reads the 64-bit value and keeps its low 32 bits; the result code passes through
// unchanged.
int RegisterModule::getRegisterValue(uint32_t number, EndianAwareType<unsigned int>& value) {
  EndianAwareType<unsigned long long> wide;
  const int r = getRegisterValue(number, wide);
  value = EndianAwareType<unsigned int>::fromLittleEndian(
      static_cast<unsigned int>(wide.toLittleEndian()));
  return r;
}

// Passes the 32-bit value on to the 64-bit form, so each module only implements the wide write.
int RegisterModule::setRegisterValue(uint32_t number, const EndianAwareType<unsigned int>& value) {
  return setRegisterValue(
      number, EndianAwareType<unsigned long long>::fromLittleEndian(value.toLittleEndian()));
}

// ------------------------------------------------------------ FamilyRegisterModule

namespace {

// Replaces one byte of a word, e.g. word 0x11223344, byte 1, value 0xAB gives 0x1122AB44; only the
// low 8 bits of `value` count.
uint32_t _replaceByte(uint32_t word, unsigned byte, uint32_t value) {
  const unsigned shift = 8 * byte;
  return (word & ~(0xFFu << shift)) | ((value & 0xFFu) << shift);
}

// Selector i fills SecExtRegisterBlock word i; the names only label a failed read in the log.
const uint8_t kSecExtSelectors[10] = {24, 25, 26, 27, 28, 29, 30, 31, 34, 35};
const char* const kSecExtNames[10] = {"MSP_NS",
                                      "PSP_NS",
                                      "MSP_S",
                                      "PSP_S",
                                      "MSPLIM_S",
                                      "PSPLIM_S",
                                      "MSPLIM_NS",
                                      "PSPLIM_NS",
                                      "Secure PRIMASK/BASEPRI/FAULTMASKS/CONTROL",
                                      "Non-Secure PRIMASK/BASEPRI/FAULTMASKS/CONTROL"};

} // namespace

FamilyRegisterModule::FamilyRegisterModule(TargetDevice* device, int apId,
                                           const RegisterFamily& family, bool fpu, bool secExt)
    : RegisterModule(device, apId), family_(family), fpu_(fpu), secExt_(secExt) {}

// R0-PC, xPSR and 93-98 exist on every core; D0-FPSCR only with the floating-point unit, 99-114
// only with the security extension; 16-24 and 43-92 never.
bool FamilyRegisterModule::hasRegister(uint32_t number) const {
  if (number <= GDB_REG_PC || number == GDB_REG_XPSR ||
      (number >= GDB_REG_PRIMASK && number <= GDB_REG_PSP)) {
    return true;
  }
  if (number >= GDB_REG_D0 && number <= GDB_REG_FPSCR) {
    return fpu_;
  }
  if (number >= GDB_REG_MSP_NS && number <= GDB_REG_CONTROL_NS) {
    return secExt_;
  }
  return false;
}

int FamilyRegisterModule::readRegisterBlock(CoreRegisterBlock& block) {
  return DbgDevAccess::getInstance().ReadAllRegisters(&block, getApId());
}

int FamilyRegisterModule::readFpuRegisterBlock(FpuRegisterBlock& block) {
  return DbgDevAccess::getInstance().ReadAllFpuRegisters(&block, getApId());
}

// Ten single-register reads in word order; the first failure stops the loop and returns the gate's
// code, leaving the words read so far in `block`.
int FamilyRegisterModule::readSecExtRegisters(SecExtRegisterBlock& block) {
  DbgDevAccess& gate = DbgDevAccess::getInstance();
  for (int i = 0; i < 10; ++i) {
    uint32_t value = 0;
    const int r = gate.ReadRegister(kSecExtSelectors[i], &value, getApId());
    if (r != 0) {
      dbgLog(DBG_LOG_ERROR, family_.secExtReader, "%s Failed to read %s register\n", family_.word,
             kSecExtNames[i]);
      return r;
    }
    block.word[i] = value;
  }
  return 0;
}

// Each block is read into a local first, so a failed read leaves the cached block as it was;
// valid_ is set once any block has been read successfully.
bool FamilyRegisterModule::_refresh(RegisterBlockKind kind) {
  switch (kind) {
  case REGISTER_BLOCK_CORE: {
    CoreRegisterBlock block;
    if (readRegisterBlock(block) != 0) {
      return false;
    }
    cache_.core = block;
    break;
  }
  case REGISTER_BLOCK_FPU: {
    FpuRegisterBlock block;
    // A module without a floating-point unit fails here without touching the probe.
    if (!fpu_ || readFpuRegisterBlock(block) != 0) {
      return false;
    }
    cache_.fpu = block;
    break;
  }
  case REGISTER_BLOCK_SECEXT: {
    // Only a complete read replaces the cached block.
    SecExtRegisterBlock block = cache_.secExt;
    if (!secExt_ || readSecExtRegisters(block) != 0) {
      return false;
    }
    cache_.secExt = block;
    break;
  }
  default:
    return false;
  }
  cache_.valid_ = 1;
  return true;
}

int FamilyRegisterModule::printAllRegisters(char* buffer, size_t capacity,
                                            bool targetDescriptionSent, bool fromCache) {
  const char* name = "printAllRegisters";
  // 16 core words, xPSR and six special-register and stack-pointer words give 184 digits; with the
  // description, FPU and security extension it is 184 + 264 + 128 = 576, which is
  // kRegisterTextMax.
  size_t length = 16 * 8 + 8 + 6 * 8;
  if (!targetDescriptionSent) {
    length += kNoDescriptionFiller;
  } else if (fpu_) {
    length += 33 * 8;
  }
  if (secExt_) {
    length += 16 * 8;
  }
  // The text needs one more byte for its NUL, so a capacity equal to the length is refused.
  if (buffer == nullptr || capacity <= length) {
    dbgLog(DBG_LOG_ERROR, name, "%s Register text needs %zu bytes, buffer has %zu\n", family_.word,
           length + 1, capacity);
    return 0;
  }
  // The cached path never asks the probe; it fails only when no block has ever been read
  // successfully.
  if (fromCache) {
    if (!cache_.isValid()) {
      dbgLog(DBG_LOG_INFO, name, "%s Invalid register cache\n", family_.word);
      return 0;
    }
  } else {
    if (!_refresh(REGISTER_BLOCK_CORE)) {
      dbgLog(DBG_LOG_INFO, name, "%s Failed to read all registers\n", family_.word);
      return 0;
    }
    if (fpu_ && !_refresh(REGISTER_BLOCK_FPU)) {
      dbgLog(DBG_LOG_INFO, name, "%s Failed to read fpu registers\n", family_.word);
      return 0;
    }
    if (secExt_ && !_refresh(REGISTER_BLOCK_SECEXT)) {
      dbgLog(DBG_LOG_INFO, name, "%s", family_.secExtFailed);
      return 0;
    }
  }

  const CoreRegisterBlock& core = cache_.core;
  size_t pos = 0;
  // Block words 0-14 are R0-LR in GDB order, but the PC sits at word 21, so it is appended on its
  // own.
  for (int i = 0; i <= CORE_WORD_LR; ++i) {
    pos = appendHex32(buffer, pos, core.word[i]);
  }
  pos = appendHex32(buffer, pos, core.word[CORE_WORD_PC]);
  // Without a description, 200 zero digits stand for GDB registers 16-24 before xPSR.
  if (!targetDescriptionSent) {
    memset(buffer + pos, '0', kNoDescriptionFiller);
    pos += kNoDescriptionFiller;
  }
  pos = appendHex32(buffer, pos, core.word[CORE_WORD_XPSR]);
  // The 33 words S0-S31 and FPSCR go out in order; S0 then S1, each least significant byte first,
  // is exactly D0 as a little-endian 64-bit field.
  if (fpu_ && targetDescriptionSent) {
    for (uint32_t word : cache_.fpu.word) {
      pos = appendHex32(buffer, pos, word);
    }
  }
  // The special word splits into four one-byte registers, each sent as a 32-bit field: 0x02000001
  // gives PRIMASK 1 and CONTROL 2.
  for (unsigned byte = 0; byte < 4; ++byte) {
    pos = appendHex32(buffer, pos, (core.word[CORE_WORD_SPECIAL] >> (8 * byte)) & 0xFF);
  }
  pos = appendHex32(buffer, pos, core.word[CORE_WORD_MSP]);
  pos = appendHex32(buffer, pos, core.word[CORE_WORD_PSP]);
  // Eight stack pointers and limits, then both special words split into bytes: 16 fields, 128
  // digits.
  if (secExt_) {
    for (int i = 0; i < 8; ++i) {
      pos = appendHex32(buffer, pos, cache_.secExt.word[i]);
    }
    for (int w = kSecExtWordSpecialS; w <= kSecExtWordSpecialNS; ++w) {
      for (unsigned byte = 0; byte < 4; ++byte) {
        pos = appendHex32(buffer, pos, (cache_.secExt.word[w] >> (8 * byte)) & 0xFF);
      }
    }
  }
  buffer[pos] = '\0';
  return static_cast<int>(pos);
}

int FamilyRegisterModule::getRegisterValue(uint32_t number,
                                           EndianAwareType<unsigned long long>& value) {
  const char* name = "getRegisterValue";
  // A register the core lacks reads as 0 with success.
  if (!hasRegister(number)) {
    value = EndianAwareType<unsigned long long>::fromLittleEndian(0);
    return 0;
  }
  // Only the block that holds the register is read, so a core register
  // stays readable when another block cannot be read.
  uint64_t v = 0;
  if (number >= GDB_REG_D0 && number <= GDB_REG_FPSCR) {
    FpuRegisterBlock fpu;
    if (readFpuRegisterBlock(fpu) != 0) {
      dbgLog(DBG_LOG_ERROR, name, "FAILED to get FPU REGISTER Values from the target\n");
      return -1;
    }
    if (number == GDB_REG_FPSCR) {
      v = fpu.word[kFpuWordFpscr];
    } else {
      const unsigned n = number - GDB_REG_D0;
      // D n is S2n in the low half and S2n+1 in the high half, e.g. D1 = word 3 << 32 | word 2.
      v = uint64_t(fpu.word[2 * n + 1]) << 32 | fpu.word[2 * n];
    }
  } else if (number >= GDB_REG_MSP_NS) {
    SecExtRegisterBlock sec{};
    if (readSecExtRegisters(sec) != 0) {
      dbgLog(DBG_LOG_ERROR, name, "FAILED to get %s registers\n", family_.word);
      return -1;
    }
    if (number <= GDB_REG_PSPLIM_NS) {
      v = sec.word[number - GDB_REG_MSP_NS];
    } else {
      // Index 0-7 picks the word and byte: CONTROL_NS (114) has index 7, so word 9 shifted by 24.
      const unsigned index = number - GDB_REG_PRIMASK_S;
      v = (sec.word[kSecExtWordSpecialS + index / 4] >> (8 * (index % 4))) & 0xFF;
    }
  } else {
    CoreRegisterBlock core;
    if (readRegisterBlock(core) != 0) {
      dbgLog(DBG_LOG_ERROR, name, "%s", family_.coreReadFailed);
      return -1;
    }
    if (number <= GDB_REG_LR) {
      v = core.word[number];
    } else if (number == GDB_REG_PC) {
      v = core.word[CORE_WORD_PC];
    } else if (number == GDB_REG_XPSR) {
      v = core.word[CORE_WORD_XPSR];
    } else if (number <= GDB_REG_CONTROL) {
      // 93-96 are the bytes of the special word in order: BASEPRI (94) is bits 15-8.
      v = (core.word[CORE_WORD_SPECIAL] >> (8 * (number - GDB_REG_PRIMASK))) & 0xFF;
    } else if (number == GDB_REG_MSP) {
      v = core.word[CORE_WORD_MSP];
    } else {
      // Only PSP (98) is left on this path.
      v = core.word[CORE_WORD_PSP];
    }
  }
  value = EndianAwareType<unsigned long long>::fromLittleEndian(v);
  return 0;
}

int FamilyRegisterModule::setRegisterValue(uint32_t number,
                                           const EndianAwareType<unsigned long long>& value) {
  DbgDevAccess& gate = DbgDevAccess::getInstance();
  // A composed write reads the current word first; holding the gate keeps
  // every other probe user out between the read and the write.
  ScopedLock lock(gate.mutex());
  // With no probe open nothing is written and kProbeClosed goes back.
  if (!gate.isOpen()) {
    return kProbeClosed;
  }
  return _assign(number, value.toLittleEndian());
}

// A failed gate write becomes kWriteFailed whatever the gate returned; the log shows the word sent
// or the GDB value, as family_.logSentWord chooses.
int FamilyRegisterModule::_writeSelector(uint8_t selector, uint32_t word, uint32_t number,
                                         uint32_t shown) {
  if (DbgDevAccess::getInstance().WriteRegister(selector, word, getApId()) != 0) {
    dbgLog(DBG_LOG_ERROR, "assignRegisterValueTransaction",
           "Failed to assign value %x, to register %d\n", family_.logSentWord ? word : shown,
           static_cast<int>(number));
    return kWriteFailed;
  }
  return 0;
}

int FamilyRegisterModule::_assign(uint32_t number, uint64_t value) {
  // A register the core lacks takes the write as done without a probe access.
  if (!hasRegister(number)) {
    return 0;
  }
  const uint32_t low = static_cast<uint32_t>(value);
  auto composeFailed = [&]() {
    dbgLog(DBG_LOG_ERROR, "assignRegisterValueTransaction",
           "Failed to assign value %x, to register %d\n", low, static_cast<int>(number));
    return kWriteFailed;
  };

  // For R0-LR the GDB number is the selector itself.
  if (number <= GDB_REG_LR) {
    return _writeSelector(static_cast<uint8_t>(number), low, number, low);
  }
  switch (number) {
  case GDB_REG_PC:
    // Bit 0 of the debug return address must be set for the Thumb state.
    return _writeSelector(REGSEL_PC, low | 1u, number, low);
  case GDB_REG_XPSR:
    // The Thumb bit is forced on whatever GDB sends; the IPSR bits pass unchanged.
    return _writeSelector(REGSEL_XPSR, low | kXpsrThumbBit, number, low);
  case GDB_REG_FPSCR:
    return _writeSelector(REGSEL_FPSCR, low, number, low);
  case GDB_REG_MSP:
    return _writeSelector(REGSEL_MSP, low, number, low);
  case GDB_REG_PSP:
    return _writeSelector(REGSEL_PSP, low, number, low);
  default:
    break;
  }
  // D n is written as S2n (low half) then S2n+1 (high half): D3 goes to selectors 70 and 71.
  if (number >= GDB_REG_D0 && number <= GDB_REG_D15) {
    const unsigned n = number - GDB_REG_D0;
    const int r = _writeSelector(static_cast<uint8_t>(REGSEL_S0 + 2 * n), low, number, low);
    if (r != 0) {
      return r; // the high half stays unwritten
    }
    return _writeSelector(static_cast<uint8_t>(REGSEL_S0 + 2 * n + 1),
                          static_cast<uint32_t>(value >> 32), number, low);
  }
  // The four special registers share one word, so the current word is read and only the byte of
  // this register replaced; a BASEPRI write changes bits 15-8.
  if (number >= GDB_REG_PRIMASK && number <= GDB_REG_CONTROL) {
    CoreRegisterBlock core;
    if (readRegisterBlock(core) != 0) {
      return composeFailed();
    }
    const uint32_t word = _replaceByte(core.word[CORE_WORD_SPECIAL], number - GDB_REG_PRIMASK, low);
    return _writeSelector(REGSEL_SPECIAL, word, number, low);
  }
  // 99-106 map one to one onto selectors 24-31.
  if (number >= GDB_REG_MSP_NS && number <= GDB_REG_PSPLIM_NS) {
    return _writeSelector(static_cast<uint8_t>(REGSEL_MSP_NS + (number - GDB_REG_MSP_NS)), low,
                          number, low);
  }
  // 107-114: a byte of the secure or non-secure special-register word.
  SecExtRegisterBlock sec{};
  // Only 107-114 reach this point; the first four are bytes of the secure word, the rest of the
  // non-secure one.
  if (readSecExtRegisters(sec) != 0) {
    return composeFailed();
  }
  const unsigned index = number - GDB_REG_PRIMASK_S;
  const bool secure = index < 4;
  const uint32_t word =
      _replaceByte(sec.word[secure ? kSecExtWordSpecialS : kSecExtWordSpecialNS], index % 4, low);
  return _writeSelector(secure ? REGSEL_SPECIAL_S : REGSEL_SPECIAL_NS, word, number, low);
}

int FamilyRegisterModule::writeAllRegisters(const char* data) {
  DbgDevAccess& gate = DbgDevAccess::getInstance();
  ScopedLock lock(gate.mutex());
  if (!gate.isOpen()) {
    return kProbeClosed;
  }
  if (data == nullptr) {
    return kMalformed;
  }
  // What g gives GDB before it has the target description (R0-R15, the
  // filler of the old layout, xPSR, the special registers and stack
  // pointers) comes back as it went: only R0-R15 are taken from it, as
  // from the integer-only set, since it holds no floating-point register.
  size_t digits = 0;
  // Counting stops at NUL, "#" or one digit past kRegisterTextMax, so an overlong text never reads
  // further.
  while (digits <= kRegisterTextMax && data[digits] != '\0' && data[digits] != '#') {
    ++digits;
  }
  // 128 + 200 + 8 + 48 = 384 digits (512 with the security extension); a text of exactly that
  // length is taken as the no-description layout and gets no floating-point writes.
  const size_t withoutDescription =
      16 * 8 + kNoDescriptionFiller + 8 + 6 * 8 + (secExt_ ? 16 * 8 : 0);
  const bool floatingPoint = fpu_ && digits != withoutDescription;
  // The shortest text that holds every field this module writes: GDB's
  // layout with the target description (or, for the integer-only set, any
  // layout that starts with R0-R15).
  const size_t minimum = floatingPoint ? 432 : 168;
  if (digits < minimum) {
    return kMalformed;
  }
  size_t pos = 0;
  auto next32 = [&](uint32_t& out) {
    if (!parseHexField32(data + pos, out)) {
      return false;
    }
    pos += 8;
    return true;
  };
  // The field is parsed as a big-endian number; fromBigEndian turns it back into the register
  // value, so "78563412" writes 0x12345678.
  auto write32 = [&](uint32_t number, uint32_t digits) {
    return setRegisterValue(number, EndianAwareType<unsigned int>::fromBigEndian(digits));
  };

  uint32_t field = 0;
  for (uint32_t number = GDB_REG_R0; number <= GDB_REG_PC; ++number) {
    if (!next32(field)) {
      return kMalformed;
    }
    const int r = write32(number, field);
    if (r != 0) {
      return r;
    }
  }
  // For the integer-only set and the no-description layout only R0-R15 are written.
  if (!floatingPoint) {
    return 0; // xPSR and the rest are not written from a G packet
  }
  if (!next32(field)) {
    return kMalformed;
  }
  int r = write32(GDB_REG_XPSR, field);
  if (r != 0) {
    return r;
  }
  // A D register is 16 digits, its 64-bit value least significant byte first; joined as one
  // big-endian number and swapped back, the first 8 digits land in the low half.
  for (uint32_t number = GDB_REG_D0; number <= GDB_REG_D15; ++number) {
    uint32_t high = 0;
    uint32_t lowDigits = 0;
    if (!next32(high) || !next32(lowDigits)) {
      return kMalformed;
    }
    const uint64_t bigEndian = uint64_t(high) << 32 | lowDigits;
    r = setRegisterValue(number, EndianAwareType<unsigned long long>::fromBigEndian(bigEndian));
    if (r != 0) {
      return r;
    }
  }
  if (!next32(field)) {
    return kMalformed;
  }
  return write32(GDB_REG_FPSCR, field);
}

// The description follows the same two flags that choose which blocks this module reads.
const char* FamilyRegisterModule::getTargetDescription() {
  return targetDescriptionXml(fpu_, secExt_);
}
