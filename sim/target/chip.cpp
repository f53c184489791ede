#include "chip.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <unordered_map>

namespace sim {

namespace {

// Private peripheral bus: everything the debug architecture puts there is
// modelled on the side, not by the emulator.
constexpr uint32_t kPpbBase = 0xE0000000;
constexpr uint32_t kPpbSize = 0x00100000;

// System control space registers.
constexpr uint32_t kCpuid = 0xE000ED00;
constexpr uint32_t kVtor = 0xE000ED08;
constexpr uint32_t kAircr = 0xE000ED0C;
constexpr uint32_t kCfsr = 0xE000ED28;
constexpr uint32_t kHfsr = 0xE000ED2C;
constexpr uint32_t kDfsr = 0xE000ED30;
constexpr uint32_t kBfar = 0xE000ED38;
constexpr uint32_t kDhcsr = 0xE000EDF0;
constexpr uint32_t kDcrsr = 0xE000EDF4;
constexpr uint32_t kDcrdr = 0xE000EDF8;
constexpr uint32_t kDemcr = 0xE000EDFC;
constexpr uint32_t kDscsr = 0xE000EE08;
constexpr uint32_t kIcimvau = 0xE000EF58;
constexpr uint32_t kDauthstatus = 0xE000EFB8;
constexpr uint32_t kScsBase = 0xE000E000;

constexpr uint32_t kItmBase = 0xE0000000;
constexpr uint32_t kDwtBase = 0xE0001000;
constexpr uint32_t kFpbBase = 0xE0002000;
constexpr uint32_t kTpiuBase = 0xE0040000;

constexpr uint32_t kDemcrVcCoreReset = 1u << 0;
constexpr uint32_t kDemcrVcHardErr = 1u << 10;
constexpr uint32_t kDemcrTrcena = 1u << 24;

constexpr uint32_t kHfsrForced = 1u << 30;
constexpr uint32_t kCfsrIbusErr = 1u << 8;
constexpr uint32_t kCfsrPreciseErr = 1u << 9;
constexpr uint32_t kCfsrBfarValid = 1u << 15;
constexpr uint32_t kCfsrUndefInstr = 1u << 16;
constexpr uint32_t kCfsrInvPc = 1u << 18;

constexpr uint32_t kMatched = 1u << 24;

// Unicorn's exception numbers (those of its QEMU core) that matter here.
constexpr uint32_t kExcpBkpt = 7;

// ITSTATE in the xPSR: IT[1:0] in bits 26:25, IT[7:2] in bits 15:10.
constexpr uint32_t kXpsrItMask = 0x0600FC00u;

uint32_t _XpsrItBits(uint32_t itstate) {
  return (itstate & 3u) << 25 | (itstate >> 2) << 10;
}

uint32_t _ItstateOf(uint32_t xpsr) {
  return ((xpsr >> 25) & 3u) | ((xpsr >> 10) & 0x3Fu) << 2;
}

// The condition state of the next instruction of an IT block.
uint32_t _ItAdvance(uint32_t itstate) {
  return (itstate & 7u) ? (itstate & 0xE0u) | ((itstate << 1) & 0x1Fu) : 0;
}

bool _IsWideThumb(uint16_t first) {
  return (first >> 11) >= 0x1D;
}

// A real probe buffers only so much; a firmware that floods the ITM while no
// one reads loses the newest bytes, as the probe would.
constexpr size_t kSwoCapacity = 256 * 1024;

constexpr uint16_t kArmPart_Scs_M3 = 0x000, kArmPart_Scs_M4 = 0x00C, kArmPart_Scs_M33 = 0xD21;
constexpr uint8_t kArmCont = 0x4, kArmIdent = 0x3B;

// Identification register (PIDR4..CIDR3 at offsets 0xFD0..0xFFC) of a
// CoreSight or generic component.
uint32_t _ComponentIdRegister(uint32_t offset, uint16_t part, uint8_t cont, uint8_t ident,
                              uint8_t revision, uint8_t componentClass) {
  switch (offset) {
  case 0xFD0:
    return cont & 0xFu;
  case 0xFE0:
    return part & 0xFFu;
  case 0xFE4:
    return ((part >> 8) & 0xFu) | ((ident & 0xFu) << 4);
  case 0xFE8:
    return ((ident >> 4) & 0x7u) | 0x8u | ((revision & 0xFu) << 4);
  case 0xFEC:
    return 0;
  case 0xFF0:
    return 0x0D;
  case 0xFF4:
    return uint32_t(componentClass & 0xF) << 4;
  case 0xFF8:
    return 0x05;
  case 0xFFC:
    return 0xB1;
  default:
    return 0;
  }
}

struct DwtComparator {
  uint32_t comp = 0;
  uint32_t mask = 0;
  uint32_t function = 0; // without MATCHED
  bool matched = false;
};

// BreakpointInItBlock: a comparator matches an instruction of the IT block
// about to begin, which the emulator cannot stop before (see keepItState).
enum class StopKind { None, Breakpoint, BreakpointInItBlock, Fault };

// The instructions of an IT block (or of what is left of it) and the
// condition state each begins with.
struct ItBlock {
  unsigned length = 0; // 0 (no block) to 4
  std::array<uint32_t, 4> address{};
  std::array<uint32_t, 4> itstate{};
  uint32_t end = 0; // the instruction after the block
  bool contains(uint32_t a) const {
    return std::find(address.begin(), address.begin() + length, a) != address.begin() + length;
  }
  // Where the instruction at position i falls through to.
  uint32_t next(unsigned i) const { return i + 1 < length ? address[i + 1] : end; }
};

} // namespace

struct Chip::Impl {
  ChipProfile profile;
  uc_engine* uc = nullptr;
  std::vector<uint8_t> flash;
  uc_hook codeHook = 0, intrHook = 0, memHook = 0, invalidHook = 0;
  bool memHookInstalled = false;

  bool powered = false;
  bool resetHeld = false;
  CoreState state = CoreState::PoweredOff;
  uint64_t instructions = 0;

  // DHCSR control and sticky status.
  bool cDebugEn = false, cHalt = false, cStep = false, cMaskInts = false;
  bool retireSticky = false, resetSticky = false;
  uint32_t demcr = 0, dfsr = 0, dcrdr = 0;
  // System control block.
  uint32_t vtor = 0, cfsr = 0, hfsr = 0, bfar = 0, aircrPrigroup = 0, dscsr = 0;
  // Flash patch and breakpoint unit.
  bool fpbEnabled = false;
  std::vector<uint32_t> fpComp;
  uint32_t fpRemap = 0;
  // DWT.
  std::array<DwtComparator, 4> dwt{};
  uint32_t dwtCtrl = 0;
  uint64_t cycBase = 0, cycAtBase = 0;
  // ITM.
  uint32_t itmTer = 0, itmTpr = 0, itmTcr = 0;
  std::deque<uint8_t> swo;
  // Armv8-M banked registers the emulator does not expose: the stack
  // pointers and special registers of the state the core is not in, and the
  // stack limits (which are stored but not enforced).
  std::array<uint32_t, 8> bankedSp{}; // selectors 24..31
  uint32_t specialNonSecure = 0;
  // Everything else in the PPB reads back what was last written.
  std::unordered_map<uint32_t, uint32_t> stored;

  // Per-run state the hooks work with.
  StopKind stopKind = StopKind::None;
  uint32_t stopAddress = 0;
  bool enteringItBlock = false; // running to an address inside an IT block (see runTo)
  ItBlock runStartBlock; // the rest of the block a run began inside, if any
  uint32_t faultCfsr = 0, faultBfar = 0;
  bool faultBfarValid = false;
  bool watchPending = false;
  uint32_t lastInstruction = 0;
  uint64_t runExecuted = 0;
  uint64_t runBegun = 0; // instructions of this run in `recent`
  // The last instructions the core began, across runs: enough to reach back
  // over an IT block to its IT instruction.
  static constexpr unsigned kRecent = 8;
  std::array<uint32_t, kRecent> recent{};
  unsigned recentNext = 0, recentCount = 0;
  bool translated = false; // the emulator holds translated code

  ~Impl() {
    if (uc) {
      // The emulator frees a page's bitmap of translated code (made once
      // code on the page was written to often) only when it drops that
      // code, not when it closes: the code of every region the core can
      // run from is dropped first. Not all of it at once: that clears the
      // emulator's whole code buffer, a gigabyte it otherwise never
      // touches, for a chip that used a few kilobytes of it.
      dropTranslations();
      uc_close(uc);
    }
  }

  // ------------------------------------------------------------ registers
  uint32_t reg(int id) {
    uint32_t v = 0;
    uc_reg_read(uc, id, &v);
    return v;
  }
  void setReg(int id, uint32_t v) { uc_reg_write(uc, id, &v); }

  // The CONTROL bits the core has: nPRIV and SPSEL, FPCA with an FPU, and on
  // Armv8-M SFPA. The emulator keeps bits the modelled core lacks (it sets
  // SFPA on a Cortex-M4F once floating-point code ran), which no debugger
  // may see.
  uint32_t controlMask() const {
    if (profile.isArmv8m())
      return 0xF;
    return profile.hasFpu() ? 0x7 : 0x3;
  }
  uint32_t specialWord() {
    return (reg(UC_ARM_REG_CONTROL) & controlMask()) << 24 |
           (reg(UC_ARM_REG_FAULTMASK) & 0xFF) << 16 | (reg(UC_ARM_REG_BASEPRI) & 0xFF) << 8 |
           (reg(UC_ARM_REG_PRIMASK) & 0xFF);
  }
  void setSpecialWord(uint32_t v) {
    setReg(UC_ARM_REG_PRIMASK, v & 1);
    setReg(UC_ARM_REG_BASEPRI, (v >> 8) & 0xFF);
    setReg(UC_ARM_REG_FAULTMASK, (v >> 16) & 1);
    setReg(UC_ARM_REG_CONTROL, (v >> 24) & controlMask());
  }

  bool readCoreRegister(unsigned sel, uint32_t& v) {
    if (state != CoreState::Halted)
      return false;
    if (sel <= 12)
      v = reg(UC_ARM_REG_R0 + int(sel));
    else if (sel == 13)
      v = reg(UC_ARM_REG_SP);
    else if (sel == 14)
      v = reg(UC_ARM_REG_LR);
    else if (sel == 15)
      v = reg(UC_ARM_REG_PC) & ~1u;
    else if (sel == 16)
      v = reg(UC_ARM_REG_XPSR);
    else if (sel == 17)
      v = reg(UC_ARM_REG_MSP);
    else if (sel == 18)
      v = reg(UC_ARM_REG_PSP);
    else if (sel == 20)
      v = specialWord();
    else if (sel == 33 && profile.hasFpu())
      v = reg(UC_ARM_REG_FPSCR);
    else if (sel >= 64 && sel <= 95 && profile.hasFpu())
      v = reg(UC_ARM_REG_S0 + int(sel - 64));
    else if (sel >= 24 && sel <= 31 && profile.isArmv8m())
      v = bankedRead(sel);
    else if (sel == 34 && profile.isArmv8m())
      v = specialWord();
    else if (sel == 35 && profile.isArmv8m())
      v = profile.trustZone ? specialNonSecure : specialWord();
    else
      return false;
    return true;
  }

  // The core runs in the secure state after reset, so the secure banked
  // stack pointers are the emulator's own MSP and PSP.
  uint32_t bankedRead(unsigned sel) {
    if (profile.trustZone && sel == 26)
      return reg(UC_ARM_REG_MSP);
    if (profile.trustZone && sel == 27)
      return reg(UC_ARM_REG_PSP);
    if (!profile.trustZone && sel == 24)
      return reg(UC_ARM_REG_MSP);
    if (!profile.trustZone && sel == 25)
      return reg(UC_ARM_REG_PSP);
    return bankedSp[sel - 24];
  }
  void bankedWrite(unsigned sel, uint32_t v) {
    if (profile.trustZone && sel == 26)
      return setReg(UC_ARM_REG_MSP, v);
    if (profile.trustZone && sel == 27)
      return setReg(UC_ARM_REG_PSP, v);
    if (!profile.trustZone && sel == 24)
      return setReg(UC_ARM_REG_MSP, v);
    if (!profile.trustZone && sel == 25)
      return setReg(UC_ARM_REG_PSP, v);
    bankedSp[sel - 24] = (sel >= 28) ? (v & ~7u) : (v & ~3u);
  }

  bool writeCoreRegister(unsigned sel, uint32_t v) {
    if (state != CoreState::Halted)
      return false;
    if (sel <= 12)
      setReg(UC_ARM_REG_R0 + int(sel), v);
    else if (sel == 13)
      setReg(UC_ARM_REG_SP, v & ~3u);
    else if (sel == 14)
      setReg(UC_ARM_REG_LR, v);
    // Bit 0 of the debug return address is not the Thumb state on
    // M-profile; the emulator reads it as one, so keep it set.
    else if (sel == 15 || sel == 16) {
      if (sel == 15)
        setReg(UC_ARM_REG_PC, v | 1u);
      else
        setReg(UC_ARM_REG_XPSR, v);
      recentCount = 0; // the debugger says where the core is, and in which IT state
    } else if (sel == 17)
      setReg(UC_ARM_REG_MSP, v & ~3u);
    else if (sel == 18)
      setReg(UC_ARM_REG_PSP, v & ~3u);
    else if (sel == 20)
      setSpecialWord(v);
    else if (sel == 33 && profile.hasFpu())
      setReg(UC_ARM_REG_FPSCR, v);
    else if (sel >= 64 && sel <= 95 && profile.hasFpu())
      setReg(UC_ARM_REG_S0 + int(sel - 64), v);
    else if (sel >= 24 && sel <= 31 && profile.isArmv8m())
      bankedWrite(sel, v);
    else if (sel == 34 && profile.isArmv8m())
      setSpecialWord(v);
    else if (sel == 35 && profile.isArmv8m()) {
      if (profile.trustZone)
        specialNonSecure = v & 0x07FF01FF;
      else
        setSpecialWord(v);
    } else
      return false;
    return true;
  }

  // ------------------------------------------------------------ run control
  void enterHalt(uint32_t reason) {
    state = CoreState::Halted;
    cHalt = true; // the core reports itself halted until told to run
    cStep = false;
    dfsr |= reason;
  }

  bool fpbMatches(uint32_t address) const {
    if (!fpbEnabled)
      return false;
    for (unsigned i = 0; i < profile.fpbCodeComparators && i < fpComp.size(); ++i) {
      uint32_t c = fpComp[i];
      if (!(c & 1))
        continue;
      if (profile.fpbRevision == 2) {
        if ((c & ~1u) == (address & ~1u))
          return true;
        continue;
      }
      uint32_t replace = c >> 30;
      if (address >= 0x20000000 || replace == 0)
        continue;
      if ((address & 0x1FFFFFFCu) != (c & 0x1FFFFFFCu))
        continue;
      bool upper = (address & 2) != 0;
      if ((upper && (replace & 2)) || (!upper && (replace & 1)))
        return true;
    }
    return false;
  }

  static void OnCode(uc_engine* uc, uint64_t address, uint32_t size, void* user) {
    auto* d = static_cast<Impl*>(user);
    uint32_t a = uint32_t(address);
    if (d->watchPending) {
      uc_emu_stop(uc); // the watched access is done: stop before the next instruction
      return;
    }
    // A comparator matches before its instruction executes, also on the
    // first instruction of a run or a step: a debugger that resumes on a
    // breakpoint without removing it halts there again at once.
    if (d->fpbMatches(a)) {
      d->stopKind = StopKind::Breakpoint;
      d->stopAddress = a;
      uc_emu_stop(uc);
      return;
    }
    // Inside an IT block the emulator runs on past a stop: a breakpoint on
    // one of its instructions is seen at the IT instruction, where the
    // core can still stop.
    ItBlock block;
    if (d->fpbEnabled && !d->enteringItBlock && size == 2 && d->itBlockAt(a, block)) {
      for (unsigned i = 0; i < block.length; ++i) {
        if (!d->fpbMatches(block.address[i]))
          continue;
        d->stopKind = StopKind::BreakpointInItBlock;
        d->stopAddress = block.address[i];
        uc_emu_stop(uc);
        return;
      }
    }
    d->lastInstruction = a;
    d->recent[d->recentNext++ % kRecent] = a;
    if (d->recentCount < kRecent)
      ++d->recentCount;
    ++d->runBegun;
    ++d->instructions;
    ++d->runExecuted;
  }

  // The emulator does not stop inside an IT block when asked to: the stop
  // takes effect a few instructions later, and where that is still inside
  // the block it leaves the block's condition state behind (the xPSR shows
  // none). Resumed there, the rest of the block would run unconditionally
  // (a store meant to be skipped is done, a software double multiply
  // computes garbage). A core keeps ITSTATE in its EPSR across a halt: it
  // is rebuilt here from the IT instruction the core last began, when the
  // PC lies inside that instruction's block and nothing outside the block
  // ran since.
  bool readHalfword(uint32_t a, uint16_t& v) {
    uint32_t off = 0;
    if (inFlash(a, off) && off + 2 <= flash.size()) {
      std::memcpy(&v, flash.data() + off, 2);
      return true;
    }
    return uc_mem_read(uc, a, &v, 2) == UC_ERR_OK;
  }

  // The instructions of a block from `a` on, the first beginning with
  // condition state `itstate`: one to four, as many as its mask says. False
  // outside a block (no mask).
  bool itBlockFrom(uint32_t a, uint32_t itstate, ItBlock& block) {
    block.length = 0;
    if ((itstate & 0xFu) == 0)
      return false;
    unsigned length = 4 - unsigned(__builtin_ctz(itstate & 0xFu));
    for (unsigned i = 0; i < length; ++i) {
      uint16_t first = 0;
      if (!readHalfword(a, first))
        return false;
      block.address[i] = a;
      block.itstate[i] = itstate;
      itstate = _ItAdvance(itstate);
      a += _IsWideThumb(first) ? 4 : 2;
    }
    block.length = length;
    block.end = a;
    return true;
  }

  // The block of the IT instruction at `it`; false when there is none.
  bool itBlockAt(uint32_t it, ItBlock& block) {
    uint16_t op = 0;
    if (!readHalfword(it, op) || (op & 0xFF00u) != 0xBF00u || (op & 0xFu) == 0)
      return false; // not an IT (a hint when the mask is 0)
    return itBlockFrom(it + 2, op & 0xFFu, block);
  }

  // Called wherever a run ends: a halt, a fault, the end of a slice.
  void keepItState() {
    uint32_t xpsr = reg(UC_ARM_REG_XPSR);
    if (xpsr & kXpsrItMask)
      return;
    uint32_t pc = reg(UC_ARM_REG_PC) & ~1u;
    ItBlock block;
    if (!lastItBlock(block))
      return;
    for (unsigned i = 0; i < block.length; ++i)
      if (block.address[i] == pc)
        setReg(UC_ARM_REG_XPSR, xpsr | _XpsrItBits(block.itstate[i]));
  }

  // The block the core is still in: that of the IT instruction it last
  // began, or the rest of the block this run began inside when it began no
  // IT since; false when an instruction begun since then lies outside that
  // block, or more were begun than the block holds (a branch at its end
  // that jumps to itself runs outside any block).
  bool lastItBlock(ItBlock& block) {
    unsigned known = std::min(recentCount, kRecent);
    for (unsigned back = 0; back <= known; ++back) {
      if (back == runBegun && runStartBlock.length)
        block = runStartBlock;
      else if (back == known || !itBlockAt(recent[(recentNext - 1 - back) % kRecent], block))
        continue;
      if (back > block.length)
        return false;
      for (unsigned later = 0; later < back; ++later)
        if (!block.contains(recent[(recentNext - 1 - later) % kRecent]))
          return false;
      return true;
    }
    return false;
  }

  // Runs from `from` to `target` (further on, inside the same IT block or
  // just after it) with the emulator's end address, the one stop it makes
  // inside a block, with the condition state kept; `count` still ends the
  // run elsewhere (a branch taken at the block's end). Translated code of
  // the way is dropped before and after, as the end address is part of it.
  // True when the core stopped at `target` and nothing else stopped it.
  bool runTo(uint32_t from, uint32_t target, uint64_t count, uc_err& err) {
    uc_ctl_remove_cache(uc, uint64_t(from), uint64_t(target) + 4);
    enteringItBlock = true;
    stopKind = StopKind::None;
    // A count, as every other run has: taking the emulator's counter away
    // and back makes it drop all its translated code.
    err = uc_emu_start(uc, from | 1u, target, 0, count);
    enteringItBlock = false;
    uc_ctl_remove_cache(uc, uint64_t(from), uint64_t(target) + 4);
    return err == UC_ERR_OK && stopKind == StopKind::None && !watchPending &&
           (reg(UC_ARM_REG_PC) & ~1u) == target;
  }

  // Stopped at an IT instruction whose block holds a breakpoint, or a run
  // begun inside a block with a breakpoint further on: runs up to the
  // breakpoint's instruction. Else what stopped it on the way is reported.
  uc_err runToBreakpointInBlock(uint32_t from, uint32_t target) {
    uc_err err = UC_ERR_OK;
    if (runTo(from, target, 16, err)) {
      stopKind = StopKind::Breakpoint;
      stopAddress = target;
    }
    return err;
  }

  // The emulator counts only instructions whose condition passes, and its
  // stop (a count, a request) takes effect only past the block's end, so a
  // step from inside a block, or from its IT instruction, runs to the next
  // instruction in memory by address: past one instruction, passing or
  // failing, and never past the instruction after the block. The count of
  // one ends it at a branch's target instead.
  uc_err stepInBlock(uint32_t pc, const ItBlock& rest) {
    uint32_t next = pc + 2;
    for (unsigned i = 0; i < rest.length; ++i)
      if (rest.address[i] == pc)
        next = rest.next(i);
    uc_err err = UC_ERR_OK;
    if (runTo(pc, next, 1, err) && runExecuted == 0) {
      // Only a failed condition: the instruction retired all the same.
      ++instructions;
      ++runExecuted;
    }
    return err;
  }

  static void OnInterrupt(uc_engine* uc, uint32_t number, void* user) {
    auto* d = static_cast<Impl*>(user);
    if (number == kExcpBkpt) {
      d->stopKind = StopKind::Breakpoint;
      d->stopAddress = d->reg(UC_ARM_REG_PC) & ~1u;
      // The BKPT did not retire: it is executed again on resume.
      if (d->instructions)
        --d->instructions;
      if (d->runExecuted)
        --d->runExecuted;
    } else {
      d->stopKind = StopKind::Fault;
      d->faultCfsr = number == 8 ? kCfsrInvPc : kCfsrUndefInstr;
    }
    uc_emu_stop(uc);
  }

  bool dwtHit(const DwtComparator& c, uint32_t address, int size, bool write) const {
    uint32_t fn = c.function & 0xF;
    if (profile.isArmv8m()) {
      bool kindOk = (fn == 4) || (fn == 5 && write) || (fn == 6 && !write);
      if (!kindOk)
        return false;
      uint32_t span = 1u << ((c.function >> 10) & 3);
      uint32_t base = c.comp & ~(span - 1);
      return address < base + span && base < address + uint32_t(size);
    }
    bool kindOk = (fn == 7) || (fn == 6 && write) || (fn == 5 && !write);
    if (!kindOk || (c.function & (1u << 8)))
      return false; // no data-value matching
    uint32_t ignore = c.mask >= 32 ? 0xFFFFFFFFu : ((1u << c.mask) - 1);
    for (int i = 0; i < size; ++i)
      if (((address + uint32_t(i)) & ~ignore) == (c.comp & ~ignore))
        return true;
    return false;
  }

  static void OnMemory(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t,
                       void* user) {
    auto* d = static_cast<Impl*>(user);
    bool write = type == UC_MEM_WRITE;
    for (unsigned i = 0; i < d->profile.dwtComparators; ++i) {
      DwtComparator& c = d->dwt[i];
      if (!d->dwtHit(c, uint32_t(address), size, write))
        continue;
      c.matched = true;
      bool debugEvent = !d->profile.isArmv8m() || ((c.function >> 4) & 3) == 1;
      if (debugEvent && d->cDebugEn && (d->demcr & kDemcrTrcena))
        d->watchPending = true;
    }
  }

  void updateMemHook() {
    bool want = false;
    for (unsigned i = 0; i < profile.dwtComparators; ++i)
      if (dwt[i].function & 0xF)
        want = true;
    if (want == memHookInstalled)
      return;
    if (want) {
      uc_hook_add(uc, &memHook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                  reinterpret_cast<void*>(&OnMemory), this, 1, 0);
    } else {
      uc_hook_del(uc, memHook);
    }
    memHookInstalled = want;
  }

  // A data access nothing answers: the address a precise bus fault reports.
  static bool OnInvalid(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t, void* user) {
    auto* d = static_cast<Impl*>(user);
    if (type != UC_MEM_FETCH_UNMAPPED && type != UC_MEM_FETCH_PROT) {
      d->faultBfar = uint32_t(address);
      d->faultBfarValid = true;
    }
    return false;
  }

  void takeFault(uint32_t cfsrBits, bool bfarValid, uint32_t faultAddress) {
    cfsr |= cfsrBits | (bfarValid ? kCfsrBfarValid : 0);
    if (bfarValid)
      bfar = faultAddress;
    hfsr |= kHfsrForced;
    setReg(UC_ARM_REG_PC, lastInstruction | 1u);
    // Halted or locked up at the faulting instruction: inside a block it
    // still has its condition state, to run with when the debugger resumes.
    keepItState();
    if (cDebugEn && (demcr & kDemcrVcHardErr)) {
      enterHalt(kDfsrVcatch);
      return;
    }
    // No exception model: an escalated fault locks the core up, the way
    // a fault inside the fault handler would.
    state = CoreState::LockedUp;
  }

  void run(uint64_t budget, bool step) {
    stopKind = StopKind::None;
    watchPending = false;
    runExecuted = runBegun = 0;
    faultCfsr = 0;
    faultBfarValid = false;
    uint32_t pc = reg(UC_ARM_REG_PC) & ~1u;
    lastInstruction = pc;
    translated = true;
    // Begun inside a block, the emulator would run on past a breakpoint on
    // one of its instructions, even on the first one, and past a step.
    itBlockFrom(pc, _ItstateOf(reg(UC_ARM_REG_XPSR)), runStartBlock);
    int hit = -1; // the first position of the block's rest with a breakpoint
    for (unsigned i = 0; i < runStartBlock.length && hit < 0; ++i)
      if (fpbMatches(runStartBlock.address[i]))
        hit = int(i);
    ItBlock atIt;
    uc_err err = UC_ERR_OK;
    if (hit == 0) {
      stopKind = StopKind::Breakpoint;
      stopAddress = pc;
    } else if (step && runStartBlock.length) {
      err = stepInBlock(pc, runStartBlock);
    } else if (step && itBlockAt(pc, atIt) && !fpbMatches(pc)) {
      err = stepInBlock(pc, atIt);
    } else if (hit > 0) {
      err = runToBreakpointInBlock(pc, runStartBlock.address[unsigned(hit)]);
    } else {
      err = uc_emu_start(uc, pc | 1u, 0xFFFFFFFFu, 0, budget);
      if (stopKind == StopKind::BreakpointInItBlock && err == UC_ERR_OK) {
        uint32_t it = reg(UC_ARM_REG_PC) & ~1u;
        err = runToBreakpointInBlock(it, stopAddress);
      }
    }
    if (runExecuted)
      retireSticky = true;
    if (stopKind == StopKind::Breakpoint) {
      setReg(UC_ARM_REG_PC, stopAddress | 1u);
      keepItState();
      enterHalt(kDfsrBkpt);
      return;
    }
    if (stopKind == StopKind::Fault) {
      takeFault(faultCfsr, false, 0);
      return;
    }
    if (err != UC_ERR_OK) {
      uint32_t bits = kCfsrPreciseErr;
      bool fetch = err == UC_ERR_FETCH_UNMAPPED || err == UC_ERR_FETCH_PROT;
      if (fetch)
        bits = kCfsrIbusErr;
      if (err == UC_ERR_INSN_INVALID)
        bits = kCfsrUndefInstr;
      takeFault(bits, !fetch && bits == kCfsrPreciseErr && faultBfarValid, faultBfar);
      return;
    }
    keepItState();
    if (watchPending) {
      watchPending = false;
      enterHalt(kDfsrDwtTrap);
      return;
    }
    if (step)
      enterHalt(kDfsrHalted);
  }

  // No budget runs nothing: the emulator takes a count of 0 for no bound
  // at all, and drops all its translated code, clearing its whole code
  // buffer, when its counter goes away.
  void advance(uint64_t budget) {
    if (state == CoreState::Running && budget > 0)
      run(budget, false);
  }

  // ------------------------------------------------------------ reset
  uint32_t readWordRaw(uint32_t address) {
    uint32_t v = 0;
    uc_mem_read(uc, address, &v, 4);
    return v;
  }

  // Drops translated code of the flash after its contents changed.
  void flushTranslations() {
    if (!translated)
      return;
    uint64_t size = profile.flash.size;
    uc_ctl_remove_cache(uc, uint64_t(profile.flash.base), profile.flash.base + size);
    if (profile.flashAliasAtZero)
      uc_ctl_remove_cache(uc, uint64_t(0), size);
  }

  // Drops translated code wherever the core can run from: the flash (and
  // its alias) and the RAM. Only these: the emulator looks each range up
  // as an instruction fetch, and the peripheral space is not executable.
  void dropTranslations() {
    if (!translated)
      return;
    flushTranslations();
    uc_ctl_remove_cache(uc, uint64_t(profile.ram.base),
                        uint64_t(profile.ram.base) + profile.ram.size);
  }

  void coreReset() {
    vtor = profile.resetVtor;
    cfsr = hfsr = bfar = 0;
    aircrPrigroup = 0;
    for (int r = 0; r <= 12; ++r)
      setReg(UC_ARM_REG_R0 + r, 0);
    setReg(UC_ARM_REG_CONTROL, 0);
    setReg(UC_ARM_REG_PRIMASK, 0);
    setReg(UC_ARM_REG_BASEPRI, 0);
    setReg(UC_ARM_REG_FAULTMASK, 0);
    setReg(UC_ARM_REG_PSP, 0);
    setReg(UC_ARM_REG_MSP, readWordRaw(vtor) & ~3u);
    setReg(UC_ARM_REG_LR, 0xFFFFFFFFu);
    setReg(UC_ARM_REG_XPSR, 0x01000000u);
    setReg(UC_ARM_REG_PC, readWordRaw(vtor + 4) | 1u);
    recentCount = 0;
    if (profile.hasFpu())
      setReg(UC_ARM_REG_FPSCR, 0);
    bankedSp.fill(0);
    specialNonSecure = 0;
    dscsr = profile.trustZone ? 0x00010000u : 0;
    resetSticky = true;
    if (resetHeld) {
      state = CoreState::HeldInReset;
      return;
    }
    state = CoreState::Running;
    if (cDebugEn && (demcr & kDemcrVcCoreReset))
      enterHalt(kDfsrVcatch);
    else if (cDebugEn && cHalt)
      enterHalt(kDfsrHalted);
  }

  void powerOnReset() {
    powered = true;
    cDebugEn = cHalt = cStep = cMaskInts = false;
    retireSticky = false;
    demcr = dfsr = dcrdr = 0;
    fpbEnabled = false;
    std::fill(fpComp.begin(), fpComp.end(), 0);
    fpRemap = 0;
    for (auto& c : dwt)
      c = DwtComparator{};
    updateMemHook();
    dwtCtrl = 0;
    cycBase = cycAtBase = 0;
    itmTer = itmTpr = itmTcr = 0;
    stored.clear();
    swo.clear();
    instructions = 0;
    coreReset();
  }

  // ------------------------------------------------------------ PPB model
  void emitSwo(unsigned port, unsigned width, uint32_t value) {
    uint8_t sizeCode = width == 1 ? 1 : width == 2 ? 2 : 3;
    if (swo.size() + 1 + width > kSwoCapacity)
      return;
    swo.push_back(uint8_t((port << 3) | sizeCode));
    for (unsigned i = 0; i < width; ++i)
      swo.push_back(uint8_t(value >> (8 * i)));
  }

  uint32_t dhcsrRead() {
    bool halted = state == CoreState::Halted;
    bool inReset = state == CoreState::HeldInReset;
    uint32_t v = (cDebugEn ? 1u : 0) | (cHalt ? 2u : 0) | (cStep ? 4u : 0) | (cMaskInts ? 8u : 0);
    if (halted)
      v |= (1u << 16) | (1u << 17);
    if (state == CoreState::LockedUp)
      v |= 1u << 19;
    if (retireSticky || state == CoreState::Running)
      v |= 1u << 24;
    if (resetSticky || inReset)
      v |= 1u << 25;
    retireSticky = false;
    resetSticky = false;
    return v;
  }

  void dhcsrWrite(uint32_t v) {
    if ((v >> 16) != 0xA05F)
      return;
    bool debugEn = v & 1, halt = v & 2, step = v & 4;
    cDebugEn = debugEn;
    cMaskInts = (v & 8) != 0;
    if (!debugEn) {
      cHalt = cStep = false;
      if (state == CoreState::Halted)
        state = CoreState::Running;
      return;
    }
    if (halt) {
      cHalt = true;
      cStep = step;
      if (state == CoreState::Running || state == CoreState::LockedUp)
        enterHalt(kDfsrHalted);
      return;
    }
    cHalt = false;
    cStep = step;
    if (state != CoreState::Halted)
      return;
    if (step) {
      state = CoreState::Running;
      run(1, true);
      if (state == CoreState::Running)
        enterHalt(kDfsrHalted);
    } else {
      state = CoreState::Running;
    }
  }

  uint32_t dwtRead(uint32_t a) {
    uint32_t off = a - kDwtBase;
    if (off == 0x000)
      return (uint32_t(profile.dwtComparators) << 28) | (dwtCtrl & 0x0FFFFFFF);
    if (off == 0x004)
      return uint32_t(cycBase + ((dwtCtrl & 1) ? instructions - cycAtBase : 0));
    if (off >= 0x020 && off < 0x020 + 16 * profile.dwtComparators) {
      DwtComparator& c = dwt[(off - 0x20) / 16];
      switch (off & 0xF) {
      case 0x0:
        return c.comp;
      case 0x4:
        return profile.isArmv8m() ? 0 : c.mask;
      case 0x8: {
        uint32_t v = c.function | (c.matched ? kMatched : 0);
        if (profile.isArmv8m())
          v |= 0x0Bu << 27; // ID: address and value comparator
        c.matched = false;  // MATCHED clears when read
        return v;
      }
      default:
        return 0;
      }
    }
    if (off >= 0xFD0)
      return _ComponentIdRegister(off, 0x002, kArmCont, kArmIdent, 0, 0xE);
    return 0;
  }

  void dwtWrite(uint32_t a, uint32_t v) {
    uint32_t off = a - kDwtBase;
    if (off == 0x000) {
      if ((v & 1) && !(dwtCtrl & 1))
        cycAtBase = instructions;
      if (!(v & 1) && (dwtCtrl & 1))
        cycBase += instructions - cycAtBase;
      dwtCtrl = v & 0x0FFFFFFF;
    } else if (off == 0x004) {
      cycBase = v;
      cycAtBase = instructions;
    } else if (off >= 0x020 && off < 0x020 + 16 * profile.dwtComparators) {
      DwtComparator& c = dwt[(off - 0x20) / 16];
      switch (off & 0xF) {
      case 0x0:
        c.comp = v;
        break;
      case 0x4:
        if (!profile.isArmv8m())
          c.mask = v & 0x1F;
        break;
      case 0x8:
        c.function = profile.isArmv8m() ? (v & 0x00000C3F) : (v & 0x000F0FFF);
        updateMemHook();
        break;
      default:
        break;
      }
    }
  }

  uint32_t fpbRead(uint32_t a) {
    uint32_t off = a - kFpbBase;
    unsigned total = profile.fpbCodeComparators + profile.fpbLiteralComparators;
    if (off == 0x000) {
      uint32_t code = profile.fpbCodeComparators;
      return (uint32_t(profile.fpbRevision - 1) << 28) | ((code >> 4) & 0x7) << 12 |
             (uint32_t(profile.fpbLiteralComparators) << 8) | (code & 0xF) << 4 |
             (fpbEnabled ? 1u : 0u);
    }
    if (off == 0x004)
      return fpRemap;
    if (off >= 0x008 && off < 0x008 + 4 * total)
      return fpComp[(off - 8) / 4];
    if (off >= 0xFD0)
      return _ComponentIdRegister(off, 0x003, kArmCont, kArmIdent, 0, 0xE);
    return 0;
  }

  void fpbWrite(uint32_t a, uint32_t v) {
    uint32_t off = a - kFpbBase;
    unsigned total = profile.fpbCodeComparators + profile.fpbLiteralComparators;
    if (off == 0x000) {
      if (v & 2)
        fpbEnabled = (v & 1) != 0; // KEY must be set for ENABLE to change
    } else if (off == 0x004) {
      fpRemap = v & 0x1FFFFFE0;
    } else if (off >= 0x008 && off < 0x008 + 4 * total) {
      fpComp[(off - 8) / 4] = profile.fpbRevision == 2 ? v : (v & 0xDFFFFFFD);
    }
  }

  uint32_t itmRead(uint32_t a) {
    uint32_t off = a - kItmBase;
    if (off < 0x80)
      return 1; // stimulus ports: FIFO always ready
    if (off == 0xE00)
      return itmTer;
    if (off == 0xE40)
      return itmTpr;
    if (off == 0xE80)
      return itmTcr & ~(1u << 23);
    if (off >= 0xFD0)
      return _ComponentIdRegister(off, 0x001, kArmCont, kArmIdent, 0, 0xE);
    return 0;
  }

  void itmWrite(uint32_t a, unsigned width, uint32_t v) {
    uint32_t off = a - kItmBase;
    if (off < 0x80) {
      unsigned port = off / 4;
      if ((demcr & kDemcrTrcena) && (itmTcr & 1) && (itmTer & (1u << port)))
        emitSwo(port, width, v);
    } else if (off == 0xE00) {
      itmTer = v;
    } else if (off == 0xE40) {
      itmTpr = v & 0xF;
    } else if (off == 0xE80) {
      itmTcr = v & 0x00FF0F3F;
    }
  }

  uint32_t romRead(uint32_t a) {
    return romRead(a, profile.deviceId, profile.makerContinuation, profile.makerIdentity);
  }
  uint32_t romRead(uint32_t a, uint16_t part, uint8_t cont, uint8_t ident) {
    uint32_t base = profile.romTableBase;
    uint32_t off = a - base;
    if (off < 0xF00) {
      // Present entries: SCS, DWT, FPB, ITM, TPIU, then the end marker.
      const uint32_t components[] = {kScsBase, kDwtBase, kFpbBase, kItmBase, kTpiuBase};
      unsigned i = off / 4;
      if (i < 5)
        return ((components[i] - base) & 0xFFFFF000u) | 3u;
      return 0;
    }
    if (off == 0xFCC)
      return 1; // MEMTYPE: system memory visible
    if (off >= 0xFD0)
      return _ComponentIdRegister(off, part, cont, ident, profile.romRevision, 0x1);
    return 0;
  }

  uint16_t scsPart() const {
    switch (profile.core) {
    case CoreKind::CortexM3:
      return kArmPart_Scs_M3;
    case CoreKind::CortexM4F:
      return kArmPart_Scs_M4;
    case CoreKind::CortexM33:
      return kArmPart_Scs_M33;
    }
    return 0;
  }

  uint32_t ppbReadWord(uint32_t a, bool debugger) {
    for (const auto& id : profile.idWords)
      if (id.address == a)
        return id.value;
    if (a >= profile.romTableBase && a < profile.romTableBase + 0x1000)
      return romRead(a);
    if (a >= kItmBase && a < kItmBase + 0x1000)
      return itmRead(a);
    if (a >= kDwtBase && a < kDwtBase + 0x1000)
      return dwtRead(a);
    if (a >= kFpbBase && a < kFpbBase + 0x1000)
      return fpbRead(a);
    switch (a) {
    case kCpuid:
      return profile.cpuid;
    case kVtor:
      return vtor;
    case kAircr:
      return 0xFA050000u | aircrPrigroup;
    case kCfsr:
      return cfsr;
    case kHfsr:
      return hfsr;
    case kDfsr:
      return dfsr;
    case kBfar:
      return bfar;
    case kDhcsr:
      return debugger ? dhcsrRead() : 0;
    case kDcrsr:
      return 0;
    case kDcrdr:
      return dcrdr;
    case kDemcr:
      return demcr;
    case kDscsr:
      return profile.isArmv8m() ? dscsr : 0;
    case kDauthstatus:
      return profile.dauthstatus;
    default:
      break;
    }
    if (a >= kScsBase + 0xFD0 && a < kScsBase + 0x1000)
      return _ComponentIdRegister(a - kScsBase, scsPart(), kArmCont, kArmIdent, 0, 0xE);
    if (a >= kTpiuBase && a < kTpiuBase + 0x1000) {
      uint32_t off = a - kTpiuBase;
      if (off == 0x000)
        return 0xF; // supported port sizes
      if (off == 0x300)
        return 0x8; // formatter stopped
      if (off == 0xFC8)
        return 0xCA1; // SWO, NRZ and Manchester
      if (off >= 0xFD0)
        return _ComponentIdRegister(off, 0x9A1, kArmCont, kArmIdent, 0, 0x9);
    }
    auto it = stored.find(a);
    return it == stored.end() ? 0 : it->second;
  }

  // `mask` selects the bytes written (narrow accesses to a word register).
  void ppbWriteWord(uint32_t a, uint32_t v, uint32_t mask, unsigned width, bool debugger) {
    for (const auto& id : profile.idWords)
      if (id.address == a)
        return;
    if (a >= profile.romTableBase && a < profile.romTableBase + 0x1000)
      return;
    if (a >= kItmBase && a < kItmBase + 0x1000)
      return itmWrite(a, width, v & mask);
    uint32_t merged = (ppbReadWordQuiet(a) & ~mask) | (v & mask);
    if (a >= kDwtBase && a < kDwtBase + 0x1000)
      return dwtWrite(a, merged);
    if (a >= kFpbBase && a < kFpbBase + 0x1000)
      return fpbWrite(a, merged);
    switch (a) {
    case kCpuid:
    case kDauthstatus:
      return;
    case kVtor:
      vtor = merged & 0xFFFFFF80u;
      return;
    case kAircr:
      if ((v >> 16) != 0x05FA || mask != 0xFFFFFFFFu)
        return;
      aircrPrigroup = v & 0x700;
      if (v & 4)
        coreReset(); // SYSRESETREQ: the whole system
      else if (v & 1)
        coreReset(); // VECTRESET: the core only
      return;
    case kCfsr:
      cfsr &= ~(v & mask);
      return;
    case kHfsr:
      hfsr &= ~(v & mask);
      return;
    case kDfsr:
      dfsr &= ~(v & mask);
      return;
    case kBfar:
      bfar = merged;
      return;
    case kDhcsr:
      if (debugger && mask == 0xFFFFFFFFu)
        dhcsrWrite(v);
      return;
    case kDcrsr:
      if (!debugger)
        return;
      if (v & (1u << 16))
        writeCoreRegister(v & 0x7F, dcrdr);
      else
        readCoreRegister(v & 0x7F, dcrdr);
      return;
    case kDcrdr:
      dcrdr = merged;
      return;
    case kDemcr:
      demcr = merged & 0x010F07F1u;
      return;
    case kDscsr:
      if (profile.isArmv8m())
        dscsr = merged & 0x00030003u;
      return;
    case kIcimvau:
      // Nothing to do: every debugger write already dropped the
      // translated code it changed.
      return;
    default:
      break;
    }
    if (a >= kScsBase + 0xFD0 && a < kScsBase + 0x1000)
      return;
    stored[a] = merged;
  }

  // A read without side effects, for merging narrow writes.
  uint32_t ppbReadWordQuiet(uint32_t a) {
    if (a == kDhcsr)
      return 0;
    if (a >= kDwtBase + 0x20 && a < kDwtBase + 0x60 && (a & 0xF) == 0x8)
      return dwt[(a - kDwtBase - 0x20) / 16].function;
    return ppbReadWord(a, false);
  }

  static uint32_t _Mask(uint32_t address, unsigned width) {
    uint32_t m = width == 4 ? 0xFFFFFFFFu : width == 2 ? 0xFFFFu : 0xFFu;
    return m << (8 * (address & 3));
  }

  static uint64_t OnPpbRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
    auto* d = static_cast<Impl*>(user);
    uint32_t a = kPpbBase + uint32_t(offset);
    uint32_t w = d->ppbReadWord(a & ~3u, false);
    return (w >> (8 * (a & 3))) & (size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1);
  }

  static void OnPpbWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    auto* d = static_cast<Impl*>(user);
    uint32_t a = kPpbBase + uint32_t(offset);
    unsigned width = size >= 4 ? 4 : size;
    d->ppbWriteWord(a & ~3u, uint32_t(value) << (8 * (a & 3)), _Mask(a, width), width, false);
  }

  // ------------------------------------------------------------ debug bus
  bool inFlash(uint32_t a, uint32_t& offset) const {
    if (profile.flash.contains(a)) {
      offset = a - profile.flash.base;
      return true;
    }
    if (profile.flashAliasAtZero && a < profile.flash.size) {
      offset = a;
      return true;
    }
    return false;
  }

  bool failing(uint32_t a) const {
    for (const auto& r : profile.failingRanges)
      if (r.contains(a))
        return true;
    return false;
  }

  bool debugRead(uint32_t a, unsigned width, uint32_t& value) {
    if (!powered || (width != 1 && width != 2 && width != 4) || (a % width) || failing(a))
      return false;
    uint32_t off = 0;
    value = 0;
    bool isId = false;
    for (const auto& id : profile.idWords)
      if (id.address == (a & ~3u))
        isId = true;
    if ((a - kPpbBase) < kPpbSize || isId) {
      uint32_t w = ppbReadWord(a & ~3u, true);
      value = (w >> (8 * (a & 3))) & (width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1);
      return true;
    }
    if (inFlash(a, off)) {
      std::memcpy(&value, flash.data() + off, width);
      return true;
    }
    if (profile.ram.contains(a))
      return uc_mem_read(uc, a, &value, width) == UC_ERR_OK;
    return false;
  }

  bool debugWrite(uint32_t a, unsigned width, uint32_t value) {
    if (!powered || (width != 1 && width != 2 && width != 4) || (a % width) || failing(a))
      return false;
    uint32_t off = 0;
    bool isId = false;
    for (const auto& id : profile.idWords)
      if (id.address == (a & ~3u))
        isId = true;
    if ((a - kPpbBase) < kPpbSize || isId) {
      ppbWriteWord(a & ~3u, value << (8 * (a & 3)), _Mask(a, width), width, true);
      return true;
    }
    if (inFlash(a, off))
      return false; // flash is programmed by its controller only
    if (!profile.ram.contains(a))
      return false;
    if (uc_mem_write(uc, a, &value, width) != UC_ERR_OK)
      return false;
    // Code may have been patched (software breakpoints, loaders).
    uc_ctl_remove_cache(uc, uint64_t(a), uint64_t(a) + width);
    return true;
  }
};

// ---------------------------------------------------------------- Chip

Chip::Chip(std::unique_ptr<Impl> impl) : d_(std::move(impl)) {}
Chip::~Chip() = default;

std::unique_ptr<Chip> Chip::Create(const ChipProfile& profile, std::string& error) {
  auto aligned = [](const AddressRange& r) {
    return (r.base & 0xFFF) == 0 && (r.size & 0xFFF) == 0;
  };
  if (!aligned(profile.flash) || !aligned(profile.ram)) {
    error = "flash and ram must be 4 KB aligned";
    return nullptr;
  }
  if ((profile.romTableBase - kPpbBase) >= kPpbSize) {
    error = "the ROM table must lie in the private peripheral bus";
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->profile = profile;
  impl->flash.assign(profile.flash.size, 0xFF);
  impl->fpComp.assign(profile.fpbCodeComparators + profile.fpbLiteralComparators, 0);
  uc_engine* uc = nullptr;
  if (uc_open(UC_ARCH_ARM, uc_mode(UC_MODE_THUMB | UC_MODE_MCLASS), &uc) != UC_ERR_OK) {
    error = "cannot start the CPU emulator";
    return nullptr;
  }
  impl->uc = uc;
  int model = UC_CPU_ARM_CORTEX_M4;
  if (profile.core == CoreKind::CortexM3)
    model = UC_CPU_ARM_CORTEX_M3;
  if (profile.core == CoreKind::CortexM33)
    model = UC_CPU_ARM_CORTEX_M33;
  bool ok = uc_ctl_set_cpu_model(uc, model) == UC_ERR_OK;
  ok = ok && uc_mem_map_ptr(uc, profile.flash.base, profile.flash.size, UC_PROT_READ | UC_PROT_EXEC,
                            impl->flash.data()) == UC_ERR_OK;
  if (ok && profile.flashAliasAtZero && profile.flash.base != 0)
    ok = uc_mem_map_ptr(uc, 0, profile.flash.size, UC_PROT_READ | UC_PROT_EXEC,
                        impl->flash.data()) == UC_ERR_OK;
  ok = ok && uc_mem_map(uc, profile.ram.base, profile.ram.size, UC_PROT_ALL) == UC_ERR_OK;
  ok = ok && uc_mmio_map(uc, kPpbBase, kPpbSize, &Impl::OnPpbRead, impl.get(), &Impl::OnPpbWrite,
                         impl.get()) == UC_ERR_OK;
  for (const auto& id : profile.idWords) {
    if (!ok)
      break;
    if ((id.address - kPpbBase) < kPpbSize)
      continue;
    uint32_t page = id.address & ~0xFFFu;
    // Ignore a page that is already mapped (several id words on one page).
    uc_mmio_map(uc, page, 0x1000, &Impl::OnPpbRead, impl.get(), &Impl::OnPpbWrite, impl.get());
  }
  ok = ok && uc_hook_add(uc, &impl->codeHook, UC_HOOK_CODE, reinterpret_cast<void*>(&Impl::OnCode),
                         impl.get(), 1, 0) == UC_ERR_OK;
  ok =
      ok && uc_hook_add(uc, &impl->intrHook, UC_HOOK_INTR,
                        reinterpret_cast<void*>(&Impl::OnInterrupt), impl.get(), 1, 0) == UC_ERR_OK;
  ok = ok && uc_hook_add(uc, &impl->invalidHook, UC_HOOK_MEM_INVALID,
                         reinterpret_cast<void*>(&Impl::OnInvalid), impl.get(), 1, 0) == UC_ERR_OK;
  if (!ok) {
    error = "cannot map the chip's memory (overlapping regions?)";
    return nullptr;
  }
  return std::unique_ptr<Chip>(new Chip(std::move(impl)));
}

const ChipProfile& Chip::profile() const {
  return d_->profile;
}
const std::vector<uint8_t>& Chip::flash() const {
  return d_->flash;
}

void Chip::setFlash(const std::vector<uint8_t>& image) {
  size_t n = std::min(image.size(), d_->flash.size());
  std::copy(image.begin(), image.begin() + long(n), d_->flash.begin());
  std::fill(d_->flash.begin() + long(n), d_->flash.end(), 0xFF);
  d_->flushTranslations();
}

bool Chip::BuildFlashImage(const ChipProfile& profile, const ElfImage& elf,
                           std::vector<uint8_t>& image, std::string& error) {
  image.assign(profile.flash.size, 0xFF);
  bool any = false;
  for (const auto& s : elf.segments()) {
    if (s.bytes.empty())
      continue;
    uint32_t base = s.physicalAddress;
    uint32_t off = 0;
    if (profile.flash.contains(base))
      off = base - profile.flash.base;
    else if (profile.flashAliasAtZero && base < profile.flash.size)
      off = base;
    else
      continue; // RAM-only segments are set up by the firmware itself
    if (s.bytes.size() > image.size() - off) {
      error = "segment at 0x" + std::to_string(base) + " does not fit into flash";
      return false;
    }
    std::copy(s.bytes.begin(), s.bytes.end(), image.begin() + off);
    any = true;
  }
  if (!any) {
    error = "no loadable segment falls into flash";
    return false;
  }
  return true;
}

void Chip::powerOn() {
  d_->powerOnReset();
}

void Chip::powerOff() {
  d_->powered = false;
  d_->state = CoreState::PoweredOff;
}

bool Chip::isPowered() const {
  return d_->powered;
}

void Chip::setResetLine(bool asserted) {
  if (asserted == d_->resetHeld)
    return;
  d_->resetHeld = asserted;
  if (!d_->powered)
    return;
  d_->coreReset();
}

bool Chip::resetLineAsserted() const {
  return d_->resetHeld;
}

void Chip::advance() {
  d_->advance(d_->profile.runQuantum);
}
void Chip::advance(uint64_t instructions) {
  d_->advance(instructions);
}
uint64_t Chip::instructionCount() const {
  return d_->instructions;
}
CoreState Chip::state() const {
  return d_->state;
}

bool Chip::debugRead(uint32_t address, unsigned width, uint32_t& value) {
  return d_->debugRead(address, width, value);
}
bool Chip::debugWrite(uint32_t address, unsigned width, uint32_t value) {
  return d_->debugWrite(address, width, value);
}

bool Chip::hasAccessPort(unsigned ap) const {
  if (ap == 0)
    return true;
  for (const auto& extra : d_->profile.extraAccessPorts)
    if (extra.index == ap)
      return true;
  return false;
}

bool Chip::debugRead(unsigned ap, uint32_t address, unsigned width, uint32_t& value) {
  if (!hasAccessPort(ap))
    return false;
  uint32_t rom = d_->profile.romTableBase;
  if (ap != 0 && d_->powered && (address - rom) < 0x1000 && (address % width) == 0 &&
      (width == 1 || width == 2 || width == 4)) {
    for (const auto& extra : d_->profile.extraAccessPorts) {
      if (extra.index != ap)
        continue;
      uint32_t w = d_->romRead(address & ~3u, extra.part, extra.continuation, extra.identity);
      value = (w >> (8 * (address & 3))) & (width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1);
      return true;
    }
  }
  return d_->debugRead(address, width, value);
}

bool Chip::debugWrite(unsigned ap, uint32_t address, unsigned width, uint32_t value) {
  return hasAccessPort(ap) && d_->debugWrite(address, width, value);
}

bool Chip::readCoreRegister(unsigned selector, uint32_t& value) {
  return d_->powered && d_->readCoreRegister(selector, value);
}
bool Chip::writeCoreRegister(unsigned selector, uint32_t value) {
  return d_->powered && d_->writeCoreRegister(selector, value);
}

bool Chip::readDpRegister(uint32_t reg, uint32_t& value) const {
  if (!d_->powered)
    return false;
  switch (reg) {
  case 0x00:
    value = d_->profile.dpidr;
    return true;
  case 0x04:
    value = 0xF0000040u;
    return true; // debug and system powered up
  case 0x08:
    value = 0;
    return true;
  case 0x0C:
    value = 0;
    return true;
  case 0x24:
    if (d_->profile.targetId == 0)
      return false;
    value = d_->profile.targetId;
    return true;
  default:
    return false;
  }
}

bool Chip::readApRegister(unsigned ap, uint32_t reg, uint32_t& value) const {
  if (!d_->powered || !hasAccessPort(ap))
    return false;
  switch (reg) {
  case 0x00:
    value = 0x23000052u;
    return true; // CSW: 32-bit, auto-increment
  case 0xF4:
    value = 0;
    return true;
  case 0xF8:
    value = d_->profile.romTableBase | 3u;
    return true;
  case 0xFC:
    value = d_->profile.apIdr;
    return true;
  default:
    value = 0;
    return true;
  }
}

bool Chip::writeApRegister(unsigned ap, uint32_t, uint32_t) {
  return d_->powered && hasAccessPort(ap);
}

size_t Chip::swoPending() const {
  return d_->swo.size();
}

size_t Chip::readSwo(uint8_t* destination, size_t capacity) {
  size_t n = std::min(capacity, d_->swo.size());
  std::copy(d_->swo.begin(), d_->swo.begin() + long(n), destination);
  d_->swo.erase(d_->swo.begin(), d_->swo.begin() + long(n));
  return n;
}

void Chip::discardSwo() {
  d_->swo.clear();
}

} // namespace sim
