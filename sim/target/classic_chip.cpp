#include "classic_chip.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "profile_file.h"

namespace sim {

namespace {

// Unicorn's exception numbers (those of its QEMU core) that reach the
// interrupt hook; undefined instructions end the run with an error instead.
constexpr uint32_t kExcpSwi = 2, kExcpPrefetchAbort = 3, kExcpDataAbort = 4, kExcpBkpt = 7;

constexpr uint32_t kModeUsr = 0x10, kModeFiq = 0x11, kModeIrq = 0x12, kModeSvc = 0x13,
                   kModeAbt = 0x17, kModeUnd = 0x1B, kModeSys = 0x1F;
constexpr uint32_t kCpsrT = 1u << 5, kCpsrF = 1u << 6, kCpsrI = 1u << 7;

constexpr uint32_t kHighVectors = 0xFFFF0000;

// The interrupt request register: bit 0 drives the core's IRQ input, bit 1
// its FIQ input, for as long as they are set. The firmware raises and drops
// its own interrupts through it, as through an interrupt controller's
// software-interrupt register.
constexpr uint32_t kInterruptRequest = 0x80000000;
constexpr uint32_t kLineIrq = 1, kLineFiq = 2;

constexpr uint32_t kSctlrV = 1u << 13;
constexpr uint32_t kSctlrReset = 0x00090078; // the ARM926's control register after reset

// Fault status of an external abort on a non-cacheable access.
constexpr uint32_t kFsrExternalAbort = 0x8;

const char* const kRegisterNames[ClassicChip::kRegisterCount] = {
    "R0",       "R1",       "R2",       "R3",       "R4",       "R5",       "R6",
    "R7",       "CPSR",     "R15 (PC)", "R8_USR",   "R9_USR",   "R10_USR",  "R11_USR",
    "R12_USR",  "R13_USR",  "R14_USR",  "SPSR_FIQ", "R8_FIQ",   "R9_FIQ",   "R10_FIQ",
    "R11_FIQ",  "R12_FIQ",  "R13_FIQ",  "R14_FIQ",  "SPSR_SVC", "R13_SVC",  "R14_SVC",
    "SPSR_ABT", "R13_ABT",  "R14_ABT",  "SPSR_IRQ", "R13_IRQ",  "R14_IRQ",  "SPSR_UND",
    "R13_UND",  "R14_UND"};

// Where a banked register lives: the mode whose view shows it and the
// emulator's register (UC_ARM_REG_SPSR for an SPSR).
struct BankedSlot {
  uint32_t mode;
  int reg;
};

// R8-R12 are consecutive in the emulator's numbering, SP and LR are not.
int _HighRegister(unsigned n) {
  return n == 13 ? UC_ARM_REG_SP : n == 14 ? UC_ARM_REG_LR : UC_ARM_REG_R8 + int(n - 8);
}

BankedSlot _Slot(unsigned index) {
  if (index >= 10 && index <= 16)
    return {kModeSys, _HighRegister(index - 2)};
  if (index == 17)
    return {kModeFiq, UC_ARM_REG_SPSR};
  if (index >= 18 && index <= 24)
    return {kModeFiq, _HighRegister(index - 10)};
  static const uint32_t modes[4] = {kModeSvc, kModeAbt, kModeIrq, kModeUnd};
  unsigned group = (index - 25) / 3, slot = (index - 25) % 3;
  static const int regs[3] = {UC_ARM_REG_SPSR, UC_ARM_REG_SP, UC_ARM_REG_LR};
  return {modes[group], regs[slot]};
}

enum class Pending { None, Breakpoint, Bkpt, Swi, Undefined, PrefetchAbort, DataAbort, Irq, Fiq };

bool _ParseRange(const std::string& value, AddressRange& range) {
  auto words = SplitWords(value);
  return words.size() == 2 && ParseU32(words[0], range.base) && ParseU32(words[1], range.size) &&
         range.size != 0 && range.base + uint64_t(range.size) <= 0x100000000ull;
}

bool _Apply(const std::vector<ProfileEntry>& entries, ClassicProfile& p, std::string& error) {
  bool firmwareGiven = false;
  uint32_t part = 0;
  bool partGiven = false;
  bool ok = ApplyProfileEntries(entries, error, [&](const ProfileEntry& e) {
    const std::string& v = e.value;
    bool good = true;
    if (e.key == "name") {
      p.name = v;
    } else if (e.key == "core") {
      good = ParseChoice(v, {{"arm926", ClassicCore::Arm926}, {"arm7", ClassicCore::Arm7}}, p.core);
    } else if (e.key == "cp15_part") {
      good = ParseU32(v, part) && part <= 0xFFF;
      partGiven = true;
    } else if (e.key == "flash") {
      good = _ParseRange(v, p.flash);
    } else if (e.key == "ram") {
      good = _ParseRange(v, p.ram);
    } else if (e.key == "high_vector_ram") {
      good = ParseBool(v, p.highVectorRam);
    } else if (e.key == "run_quantum") {
      good = ParseU64(v, p.runQuantum) && p.runQuantum != 0;
    } else if (e.key == "firmware") {
      p.firmware = v;
      firmwareGiven = true;
    } else if (e.key == "fault.memory") {
      AddressRange r;
      good = _ParseRange(v, r);
      p.failingRanges.push_back(r);
    } else if (e.key == "etm") {
      auto words = SplitWords(v);
      good = words.size() == 2 && ParseU32(words[0], p.etmVersion) &&
             ParseU32(words[1], p.etmConfig) && p.etmVersion <= 0xFF;
    } else if (e.key == "trace_buffer") {
      good = ParseU32(v, p.traceCapacity) && p.traceCapacity >= 1 && p.traceCapacity <= (1u << 20);
    } else {
      return EntryResult::UnknownKey;
    }
    return good ? EntryResult::Applied : EntryResult::BadValue;
  });
  if (!ok)
    return false;
  if (partGiven)
    p.cp15Id = (p.cp15Id & ~0xFFF0u) | (part << 4);
  if (!firmwareGiven)
    p.firmware = p.core == ClassicCore::Arm926 ? "firmware_arm9.elf" : "firmware_arm7.elf";
  if (p.core == ClassicCore::Arm7)
    p.highVectorRam = false;
  return true;
}

} // namespace

bool ParseClassicProfile(const std::string& text, ClassicProfile& profile, std::string& error) {
  return ParseProfileAs(text, profile, error, _Apply);
}
bool LoadClassicProfile(const std::string& path, ClassicProfile& profile, std::string& error) {
  return LoadProfileAs(path, profile, error, _Apply);
}
bool IsClassicProfileText(const std::string& text) {
  std::vector<ProfileEntry> entries;
  std::string error;
  if (!ParseProfileText(text, entries, error))
    return false;
  for (const auto& e : entries)
    if (e.key == "core")
      return e.value == "arm926" || e.value == "arm7";
  return false;
}

struct ClassicChip::Impl {
  ClassicProfile profile;
  uc_engine* uc = nullptr;
  std::vector<uint8_t> flash;
  uc_hook codeHook = 0, intrHook = 0, memHook = 0, invalidHook = 0;
  bool memHookInstalled = false;

  bool powered = false;
  CoreState state = CoreState::PoweredOff;
  HaltReason reason = HaltReason::None;
  uint64_t instructions = 0;

  // EmbeddedICE.
  uint32_t debugControl = 0, vectorCatch = 0, commsControl = 0, commsData = 0;
  std::array<IceUnit, 2> units{};
  // Which units can match an instruction fetch or a data access at all.
  unsigned fetchUnits = 0, dataUnits = 0;
  std::vector<uint32_t> softwareBreakpoints; // sorted
  std::map<uint32_t, uint32_t> cp15Kept;     // CP15 registers kept here, by cp15Key
  uint32_t interruptLines = 0;               // the interrupt request register

  // ETM and trace.
  std::array<uint32_t, 128> etm{};
  std::vector<uint32_t> ring;
  size_t ringHead = 0, ringCount = 0;
  bool tracing = false;

  // Per-run state of the hooks.
  Pending pending = Pending::None;
  HaltReason pendingReason = HaltReason::None;
  uint32_t lastInstruction = 0;
  uint32_t interruptedAt = 0; // the instruction an interrupt came before
  uint32_t faultAddress = 0;
  bool faultValid = false;
  bool watchPending = false;
  HaltReason watchReason = HaltReason::None;
  bool skipFirst = false; // resume past a breakpoint at the start PC
  uint32_t startPc = 0;
  uint64_t runExecuted = 0;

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
  uint32_t reg(int id) const {
    uint32_t v = 0;
    uc_reg_read(uc, id, &v);
    return v;
  }
  void setReg(int id, uint32_t v) { uc_reg_write(uc, id, &v); }
  uint32_t cpsr() const { return reg(UC_ARM_REG_CPSR); }
  bool thumb() const { return (cpsr() & kCpsrT) != 0; }
  uint32_t pc() const { return reg(UC_ARM_REG_PC) & ~1u; }
  // The emulator takes the Thumb state from bit 0 of a PC write. Bit 1 is
  // kept: a debugger sets PC and then CPSR (returning to Thumb code), so the
  // state the address belongs to is only known when the core runs.
  void setPc(uint32_t v) { setReg(UC_ARM_REG_PC, (v & ~1u) | (thumb() ? 1u : 0u)); }

  // Reads or writes a register of another mode by switching to it for the
  // access; writing the CPSR makes the emulator swap the register banks.
  template <class F> void inMode(uint32_t mode, F f) {
    uint32_t saved = cpsr();
    if ((saved & 0x1F) == mode || (mode == kModeSys && (saved & 0x1F) == kModeUsr)) {
      f();
      return;
    }
    setReg(UC_ARM_REG_CPSR, (saved & ~0x1Fu) | mode);
    f();
    setReg(UC_ARM_REG_CPSR, saved);
  }

  bool readRegister(unsigned index, uint32_t& v) {
    if (state != CoreState::Halted || index >= kRegisterCount)
      return false;
    if (index <= 7)
      v = reg(UC_ARM_REG_R0 + int(index));
    else if (index == 8)
      v = cpsr();
    else if (index == 9)
      v = pc();
    else {
      BankedSlot s = _Slot(index);
      inMode(s.mode, [&] { v = reg(s.reg); });
    }
    return true;
  }

  bool writeRegister(unsigned index, uint32_t v) {
    if (state != CoreState::Halted || index >= kRegisterCount)
      return false;
    if (index <= 7) {
      setReg(UC_ARM_REG_R0 + int(index), v);
    } else if (index == 8) {
      uint32_t p = pc();
      setReg(UC_ARM_REG_CPSR, v);
      setPc(p); // keeps the PC aligned to the state the CPSR now selects
    } else if (index == 9) {
      setPc(v);
    } else {
      BankedSlot s = _Slot(index);
      inMode(s.mode, [&] { setReg(s.reg, v); });
    }
    return true;
  }

  // ------------------------------------------------------------ CP15
  bool cpRead(uint32_t crn, uint32_t crm, uint32_t op1, uint32_t op2, uint32_t& v) const {
    uc_arm_cp_reg r{};
    r.cp = 15;
    r.crn = crn;
    r.crm = crm;
    r.opc1 = op1;
    r.opc2 = op2;
    if (uc_reg_read(uc, UC_ARM_REG_CP_REG, &r) != UC_ERR_OK)
      return false;
    v = uint32_t(r.val);
    return true;
  }
  bool cpWrite(uint32_t crn, uint32_t crm, uint32_t op1, uint32_t op2, uint32_t v) {
    uc_arm_cp_reg r{};
    r.cp = 15;
    r.crn = crn;
    r.crm = crm;
    r.opc1 = op1;
    r.opc2 = op2;
    r.val = v;
    return uc_reg_write(uc, UC_ARM_REG_CP_REG, &r) == UC_ERR_OK;
  }
  // The emulator has no read path for the cache and TLB operations (c7 but
  // test-and-clean, c8) nor for c10, and ends the process on a read of
  // one. The operations are write-only on the core too: a read is refused.
  // The TLB lockdown registers, and on a part with a protection unit
  // (0x606) its protection and region registers, which the ARM926 model
  // lacks, are kept here.
  static uint32_t cp15Key(uint32_t crn, uint32_t crm, uint32_t op1, uint32_t op2) {
    return crn << 24 | crm << 16 | op1 << 8 | op2;
  }
  bool cp15KeptHere(uint32_t crn, uint32_t crm, uint32_t op1, uint32_t op2) const {
    if (op1 != 0 || op2 > 1)
      return false;
    if (crn == 10 && crm == 0)
      return true;
    bool mpu = ((profile.cp15Id >> 4) & 0xFFF) == 0x606;
    return mpu && ((crn == 5 && crm == 0) || (crn == 6 && crm <= 7));
  }
  static bool cp15Unreadable(uint32_t crn, uint32_t crm, uint32_t op1, uint32_t op2) {
    if (crn == 7)
      return !(op1 == 0 && op2 == 3 && (crm == 10 || crm == 14));
    return crn == 8 || crn == 10;
  }

  uint32_t vectorBase() const {
    uint32_t sctlr = 0;
    if (profile.hasCp15() && cpRead(1, 0, 0, 0, sctlr) && (sctlr & kSctlrV))
      return kHighVectors;
    return 0;
  }

  // ------------------------------------------------------------ EmbeddedICE
  static bool UnitMatches(const IceUnit& u, uint32_t address, uint32_t data, uint32_t attrs) {
    if (!(u.cv & ice::kCtrlEnable))
      return false;
    return ((address ^ u.av) & ~u.am) == 0 && ((data ^ u.dv) & ~u.dm) == 0 &&
           ((attrs ^ u.cv) & ~u.cm & 0xFF) == 0;
  }

  // Attributes an access shows to the comparators: nRW, MAS, nOPC, nTRANS
  // (privileged); EXTERN, CHAIN and RANGE inputs are low.
  uint32_t attributes(bool write, unsigned size, bool data) const {
    uint32_t mas = size == 1 ? 0 : size == 2 ? 1 : 2;
    uint32_t a = (write ? 1u : 0) | (mas << 1) | (data ? ice::kCtrlNopc : 0);
    if ((cpsr() & 0x1F) != kModeUsr)
      a |= 1u << 4;
    return a;
  }

  // A unit register (8-13 unit 0, 16-21 unit 1), or NULL.
  uint32_t* unitField(unsigned reg) {
    unsigned u = reg >= ice::kUnit1 ? 1 : 0;
    unsigned base = u == 0 ? ice::kUnit0 : ice::kUnit1;
    if (reg < base || reg >= base + 6)
      return nullptr;
    IceUnit& x = units[u];
    uint32_t* fields[6] = {&x.av, &x.am, &x.dv, &x.dm, &x.cv, &x.cm};
    return fields[reg - base];
  }

  void updateUnits() {
    fetchUnits = dataUnits = 0;
    for (unsigned i = 0; i < 2; ++i) {
      const IceUnit& u = units[i];
      if (!(u.cv & ice::kCtrlEnable))
        continue;
      bool nopcIgnored = (u.cm & ice::kCtrlNopc) != 0;
      if (nopcIgnored || !(u.cv & ice::kCtrlNopc))
        fetchUnits |= 1u << i;
      if (nopcIgnored || (u.cv & ice::kCtrlNopc))
        dataUnits |= 1u << i;
    }
    // The memory hook covers only the addresses the data units can match,
    // so accesses elsewhere cost no call.
    uint64_t begin = ~uint64_t(0), end = 0;
    for (unsigned i = 0; i < 2; ++i) {
      if (!(dataUnits & (1u << i)))
        continue;
      begin = std::min<uint64_t>(begin, units[i].av & ~units[i].am);
      end = std::max<uint64_t>(end, units[i].av | units[i].am);
    }
    if (memHookInstalled)
      uc_hook_del(uc, memHook);
    memHookInstalled = dataUnits != 0;
    if (memHookInstalled) {
      // A little below the range too: a wider access starting before it.
      uc_hook_add(uc, &memHook, UC_HOOK_MEM_WRITE | UC_HOOK_MEM_READ_AFTER,
                  reinterpret_cast<void*>(&OnMemory), this, begin >= 3 ? begin - 3 : 0, end);
      // The emulator decides when it translates a block whether its loads
      // call the read hooks: code translated while no data unit was armed
      // would read past this one until it happened to be translated again.
      dropTranslations();
    }
  }

  // Every block translated so far, wherever code can run from.
  void dropTranslations() {
    auto drop = [this](uint64_t base, uint64_t size) {
      uc_ctl_remove_cache(uc, base, base + size);
    };
    drop(profile.flash.base, profile.flash.size);
    drop(profile.ram.base, profile.ram.size);
    if (profile.highVectorRam)
      drop(kHighVectors, 0x1000);
  }

  // The fetch comparators and the software breakpoints, before the
  // instruction at `a` executes.
  HaltReason fetchMatch(uint32_t a, unsigned size) {
    unsigned candidates = 0;
    for (unsigned i = 0; i < 2; ++i)
      if ((fetchUnits & (1u << i)) && ((a ^ units[i].av) & ~units[i].am) == 0)
        candidates |= 1u << i;
    if (candidates) {
      uint32_t data = 0;
      uc_mem_read(uc, a, &data, size);
      if (size == 2)
        data = (data & 0xFFFF) | (data << 16);
      uint32_t attrs = attributes(false, size == 2 ? 2 : 4, false);
      for (unsigned i = 0; i < 2; ++i)
        if ((candidates & (1u << i)) && UnitMatches(units[i], a, data, attrs))
          return i == 0 ? HaltReason::Breakpoint0 : HaltReason::Breakpoint1;
    }
    if (!softwareBreakpoints.empty() &&
        std::binary_search(softwareBreakpoints.begin(), softwareBreakpoints.end(), a))
      return HaltReason::BkptInstruction;
    return HaltReason::None;
  }

  static void OnCode(uc_engine* uc, uint64_t address, uint32_t size, void* user) {
    auto* d = static_cast<Impl*>(user);
    uint32_t a = uint32_t(address);
    if (d->watchPending) {
      uc_emu_stop(uc); // the watched access is done: stop before the next instruction
      return;
    }
    if ((d->fetchUnits || !d->softwareBreakpoints.empty()) &&
        !(d->skipFirst && d->runExecuted == 0 && a == d->startPc)) {
      HaltReason r = d->fetchMatch(a, size);
      if (r != HaltReason::None) {
        d->breakAddress = a;
        d->pending = Pending::Breakpoint;
        d->pendingReason = r;
        uc_emu_stop(uc);
        return;
      }
    }
    // An interrupt is taken between instructions, before the one at `a`,
    // FIQ first; the CPSR's I and F bits mask them.
    if (d->interruptLines) {
      uint32_t cpsr = d->cpsr();
      Pending p = (d->interruptLines & kLineFiq) && !(cpsr & kCpsrF)   ? Pending::Fiq
                  : (d->interruptLines & kLineIrq) && !(cpsr & kCpsrI) ? Pending::Irq
                                                                        : Pending::None;
      if (p != Pending::None) {
        d->interruptedAt = a;
        d->pending = p;
        uc_emu_stop(uc);
        return;
      }
    }
    d->lastInstruction = a;
    ++d->instructions;
    ++d->runExecuted;
    if (d->tracing) {
      d->ring[d->ringHead] = a;
      d->ringHead = (d->ringHead + 1) % d->ring.size();
      if (d->ringCount < d->ring.size())
        ++d->ringCount;
    }
  }

  static void OnInterrupt(uc_engine* uc, uint32_t number, void* user) {
    auto* d = static_cast<Impl*>(user);
    switch (number) {
    case kExcpSwi:
      d->pending = Pending::Swi;
      break;
    case kExcpBkpt:
      d->pending = Pending::Bkpt;
      // The BKPT did not retire: it is executed again on resume.
      if (d->instructions)
        --d->instructions;
      if (d->runExecuted)
        --d->runExecuted;
      break;
    case kExcpPrefetchAbort:
      d->pending = Pending::PrefetchAbort;
      break;
    case kExcpDataAbort:
      d->pending = Pending::DataAbort;
      break;
    default:
      d->pending = Pending::Undefined;
      break;
    }
    uc_emu_stop(uc);
  }

  static void OnMemory(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value,
                       void* user) {
    auto* d = static_cast<Impl*>(user);
    bool write = type == UC_MEM_WRITE;
    uint32_t v = uint32_t(value);
    // The data bus carries narrow values on every byte lane.
    if (size == 1)
      v = (v & 0xFF) * 0x01010101u;
    else if (size == 2)
      v = (v & 0xFFFF) * 0x00010001u;
    uint32_t attrs = 0;
    bool attrsKnown = false;
    for (unsigned i = 0; i < 2; ++i) {
      const IceUnit& u = d->units[i];
      if (!(d->dataUnits & (1u << i)) || ((uint32_t(address) ^ u.av) & ~u.am) != 0)
        continue;
      if (!attrsKnown) { // reading the CPSR costs: only for a matching address
        attrs = d->attributes(write, unsigned(size), true);
        attrsKnown = true;
      }
      if (!UnitMatches(u, uint32_t(address), v, attrs))
        continue;
      if (!d->watchPending)
        d->watchReason = i == 0 ? HaltReason::Watchpoint0 : HaltReason::Watchpoint1;
      d->watchPending = true;
    }
  }

  static uint64_t OnInterruptRequestRead(uc_engine*, uint64_t offset, unsigned, void* user) {
    return offset == 0 ? static_cast<Impl*>(user)->interruptLines : 0;
  }
  static void OnInterruptRequestWrite(uc_engine*, uint64_t offset, unsigned, uint64_t value,
                                      void* user) {
    if (offset == 0)
      static_cast<Impl*>(user)->interruptLines = uint32_t(value) & (kLineIrq | kLineFiq);
  }

  static bool OnInvalid(uc_engine*, uc_mem_type, uint64_t address, int, int64_t, void* user) {
    auto* d = static_cast<Impl*>(user);
    d->faultAddress = uint32_t(address);
    d->faultValid = true;
    return false;
  }

  // ------------------------------------------------------------ exceptions
  // Takes an exception the way the core does: the new mode's LR and SPSR,
  // ARM state, IRQs masked, PC at the vector (high vectors when CP15 says so).
  void enterException(uint32_t mode, uint32_t offset, uint32_t returnAddress) {
    uint32_t old = cpsr();
    uint32_t now = (old & ~(0x1Fu | kCpsrT)) | mode | kCpsrI;
    if (mode == kModeFiq)
      now |= kCpsrF;
    setReg(UC_ARM_REG_CPSR, now);
    setReg(UC_ARM_REG_SPSR, old);
    setReg(UC_ARM_REG_LR, returnAddress);
    setReg(UC_ARM_REG_PC, vectorBase() + offset);
  }

  // After an exception entry: halts when vector catch or a breakpoint at the
  // vector catches it. True when halted.
  bool caughtAtVector(uint32_t offset) {
    if (profile.hasVectorCatch() && (vectorCatch & (1u << (offset / 4)))) {
      enterHalt(HaltReason::VectorCatch);
      return true;
    }
    HaltReason r = fetchMatch(pc(), 4);
    if (r != HaltReason::None) {
      enterHalt(r);
      return true;
    }
    return false;
  }

  void enterHalt(HaltReason r) {
    state = CoreState::Halted;
    reason = r;
  }

  // ------------------------------------------------------------ run
  void run(uint64_t budget, bool step, bool resume) {
    uint64_t remaining = budget;
    bool first = true;
    unsigned idleExceptions = 0;
    while (remaining > 0 && state == CoreState::Running) {
      pending = Pending::None;
      watchPending = false;
      faultValid = false;
      runExecuted = 0;
      startPc = pc() & (thumb() ? ~1u : ~3u);
      skipFirst = first && resume;
      first = false;
      lastInstruction = startPc;
      uint32_t begin = startPc | (thumb() ? 1u : 0u);
      uc_err err = uc_emu_start(uc, begin, 0xFFFFFFFFu, 0, remaining);
      remaining -= std::min(remaining, runExecuted);
      if (pending == Pending::Breakpoint || pending == Pending::Bkpt) {
        setPc(pending == Pending::Bkpt ? pc() : lastBreakAddress());
        enterHalt(pending == Pending::Bkpt ? HaltReason::BkptInstruction : pendingReason);
        return;
      }
      bool tookException = takePending(err);
      if (state != CoreState::Running)
        return;
      // An exception whose vector cannot even be fetched would be taken
      // again and again without an instruction: the core is stuck.
      idleExceptions = tookException && runExecuted == 0 ? idleExceptions + 1 : 0;
      if (idleExceptions > 2) {
        state = CoreState::LockedUp;
        return;
      }
      if (watchPending) {
        watchPending = false;
        enterHalt(watchReason);
        return;
      }
      if (!tookException && err != UC_ERR_OK) {
        // Nothing the core can do about an error we do not model: stop.
        enterHalt(HaltReason::Request);
        return;
      }
      if (step && (runExecuted > 0 || tookException))
        break;
      if (!tookException && runExecuted == 0)
        break;
    }
    if (step && state == CoreState::Running)
      enterHalt(HaltReason::Request);
  }

  uint32_t breakAddress = 0;
  uint32_t lastBreakAddress() const { return breakAddress; }

  // Performs the exception entry a run ended with. True when one was taken.
  bool takePending(uc_err err) {
    uint32_t insnSize = thumb() ? 2 : 4;
    switch (pending) {
    case Pending::Swi: // the emulator left the PC after the SWI
      enterException(kModeSvc, 0x08, pc());
      caughtAtVector(0x08);
      return true;
    case Pending::Undefined:
      enterException(kModeUnd, 0x04, lastInstruction + insnSize);
      caughtAtVector(0x04);
      return true;
    case Pending::PrefetchAbort:
      enterException(kModeAbt, 0x0C, lastInstruction + 4);
      caughtAtVector(0x0C);
      return true;
    case Pending::DataAbort:
      dataAbort(lastInstruction, faultAddress);
      return true;
    case Pending::Irq: // LR 4 past the instruction that has not run, in either state
      enterException(kModeIrq, 0x18, interruptedAt + 4);
      caughtAtVector(0x18);
      return true;
    case Pending::Fiq:
      enterException(kModeFiq, 0x1C, interruptedAt + 4);
      caughtAtVector(0x1C);
      return true;
    default:
      break;
    }
    switch (err) {
    case UC_ERR_INSN_INVALID:
      // The emulator stops at the undefined instruction itself.
      lastInstruction = pc();
      enterException(kModeUnd, 0x04, lastInstruction + insnSize);
      caughtAtVector(0x04);
      return true;
    case UC_ERR_FETCH_UNMAPPED:
    case UC_ERR_FETCH_PROT: {
      uint32_t at = faultValid ? faultAddress : pc();
      if (profile.hasCp15()) {
        cpWrite(5, 0, 0, 1, kFsrExternalAbort);
      }
      // The instruction fetched from there would have been at `at`.
      uint32_t ret = at + 4;
      enterException(kModeAbt, 0x0C, ret);
      caughtAtVector(0x0C);
      return true;
    }
    case UC_ERR_READ_UNMAPPED:
    case UC_ERR_WRITE_UNMAPPED:
    case UC_ERR_READ_PROT:
    case UC_ERR_WRITE_PROT:
    case UC_ERR_READ_UNALIGNED:
    case UC_ERR_WRITE_UNALIGNED:
      dataAbort(lastInstruction, faultValid ? faultAddress : 0);
      return true;
    default:
      return false;
    }
  }

  void dataAbort(uint32_t instruction, uint32_t address) {
    if (profile.hasCp15()) {
      cpWrite(5, 0, 0, 0, kFsrExternalAbort);
      cpWrite(6, 0, 0, 0, address);
    }
    // LR_abt points two instructions past the aborted one, in either state.
    enterException(kModeAbt, 0x10, instruction + 8);
    caughtAtVector(0x10);
  }

  // ------------------------------------------------------------ reset
  void coreReset() {
    for (int r = 0; r <= 12; ++r)
      setReg(UC_ARM_REG_R0 + r, 0);
    setReg(UC_ARM_REG_CPSR, kModeSvc | kCpsrI | kCpsrF);
    interruptLines = 0;
    cp15Kept.clear();
    if (profile.hasCp15())
      cpWrite(1, 0, 0, 0, kSctlrReset);
    setReg(UC_ARM_REG_PC, 0);
    state = CoreState::Running;
    reason = HaltReason::None;
    if (profile.hasVectorCatch() && (vectorCatch & 1))
      enterHalt(HaltReason::VectorCatch);
    else if (debugControl & 2)
      enterHalt(HaltReason::Request);
    else if (HaltReason r = fetchMatch(0, 4); r != HaltReason::None)
      enterHalt(r);
  }

  void powerOnReset() {
    powered = true;
    debugControl = vectorCatch = commsControl = commsData = 0;
    units = {};
    softwareBreakpoints.clear();
    updateUnits();
    etm.fill(0);
    etm[0] = 0x400; // programming bit set: the ETM starts idle
    clearTrace();
    tracing = false;
    instructions = 0;
    coreReset();
  }

  void clearTrace() {
    ringHead = ringCount = 0;
  }

  // ------------------------------------------------------------ memory
  bool failing(uint32_t a, size_t n) const {
    for (const auto& r : profile.failingRanges)
      for (size_t i = 0; i < n; ++i)
        if (r.contains(a + uint32_t(i)))
          return true;
    return false;
  }
  bool inFlash(uint32_t a, size_t n) const {
    return profile.flash.contains(a) && n <= profile.flash.base + uint64_t(profile.flash.size) - a;
  }
  bool writable(uint32_t a, size_t n) const {
    if (profile.ram.contains(a) && n <= profile.ram.base + uint64_t(profile.ram.size) - a)
      return true;
    return profile.highVectorRam && a >= kHighVectors && n <= 0x1000 - (a - kHighVectors);
  }
};

// ---------------------------------------------------------------- ClassicChip

ClassicChip::ClassicChip(std::unique_ptr<Impl> impl) : d_(std::move(impl)) {}
ClassicChip::~ClassicChip() = default;

std::unique_ptr<ClassicChip> ClassicChip::Create(const ClassicProfile& profile,
                                                 std::string& error) {
  auto aligned = [](const AddressRange& r) {
    return (r.base & 0xFFF) == 0 && (r.size & 0xFFF) == 0;
  };
  if (!aligned(profile.flash) || !aligned(profile.ram)) {
    error = "flash and ram must be 4 KB aligned";
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->profile = profile;
  impl->flash.assign(profile.flash.size, 0xFF);
  impl->ring.assign(profile.traceCapacity, 0);
  uc_engine* uc = nullptr;
  if (uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc) != UC_ERR_OK) {
    error = "cannot start the CPU emulator";
    return nullptr;
  }
  impl->uc = uc;
  // The emulator has no ARM7TDMI: the ARM7 runs on the ARM926 model, whose
  // CP15 the debugger then never sees.
  bool ok = uc_ctl_set_cpu_model(uc, UC_CPU_ARM_926) == UC_ERR_OK;
  ok = ok && uc_mem_map_ptr(uc, profile.flash.base, profile.flash.size,
                            UC_PROT_READ | UC_PROT_EXEC, impl->flash.data()) == UC_ERR_OK;
  ok = ok && uc_mem_map(uc, profile.ram.base, profile.ram.size, UC_PROT_ALL) == UC_ERR_OK;
  if (ok && profile.highVectorRam)
    ok = uc_mem_map(uc, kHighVectors, 0x1000, UC_PROT_ALL) == UC_ERR_OK;
  ok = ok && uc_mmio_map(uc, kInterruptRequest, 0x1000, &Impl::OnInterruptRequestRead, impl.get(),
                         &Impl::OnInterruptRequestWrite, impl.get()) == UC_ERR_OK;
  ok = ok && uc_hook_add(uc, &impl->codeHook, UC_HOOK_CODE, reinterpret_cast<void*>(&Impl::OnCode),
                         impl.get(), 1, 0) == UC_ERR_OK;
  ok = ok && uc_hook_add(uc, &impl->intrHook, UC_HOOK_INTR,
                         reinterpret_cast<void*>(&Impl::OnInterrupt), impl.get(), 1,
                         0) == UC_ERR_OK;
  ok = ok && uc_hook_add(uc, &impl->invalidHook, UC_HOOK_MEM_INVALID,
                         reinterpret_cast<void*>(&Impl::OnInvalid), impl.get(), 1,
                         0) == UC_ERR_OK;
  if (!ok) {
    error = "cannot map the chip's memory (overlapping regions?)";
    return nullptr;
  }
  return std::unique_ptr<ClassicChip>(new ClassicChip(std::move(impl)));
}

const ClassicProfile& ClassicChip::profile() const {
  return d_->profile;
}

bool ClassicChip::loadFirmware(const ElfImage& elf, std::string& error) {
  std::vector<uint8_t> image(d_->profile.flash.size, 0xFF);
  bool any = false;
  for (const auto& s : elf.segments()) {
    if (s.bytes.empty() || !d_->profile.flash.contains(s.physicalAddress))
      continue; // RAM-only segments are set up by the firmware itself
    uint32_t off = s.physicalAddress - d_->profile.flash.base;
    if (s.bytes.size() > image.size() - off) {
      error = "a segment does not fit into flash";
      return false;
    }
    std::copy(s.bytes.begin(), s.bytes.end(), image.begin() + off);
    any = true;
  }
  if (!any) {
    error = "no loadable segment falls into flash";
    return false;
  }
  setFlash(image);
  return true;
}

const std::vector<uint8_t>& ClassicChip::flash() const {
  return d_->flash;
}

void ClassicChip::setFlash(const std::vector<uint8_t>& image) {
  size_t n = std::min(image.size(), d_->flash.size());
  std::copy(image.begin(), image.begin() + long(n), d_->flash.begin());
  std::fill(d_->flash.begin() + long(n), d_->flash.end(), 0xFF);
  uc_ctl_remove_cache(d_->uc, uint64_t(d_->profile.flash.base),
                      uint64_t(d_->profile.flash.base) + d_->profile.flash.size);
}

void ClassicChip::powerOn() {
  d_->powerOnReset();
}
void ClassicChip::powerOff() {
  d_->powered = false;
  d_->state = CoreState::PoweredOff;
}
bool ClassicChip::isPowered() const {
  return d_->powered;
}
void ClassicChip::reset() {
  if (d_->powered)
    d_->coreReset();
}

void ClassicChip::advance() {
  advance(d_->profile.runQuantum);
}
void ClassicChip::advance(uint64_t instructions) {
  if (d_->state == CoreState::Running)
    d_->run(instructions, false, false);
}
uint64_t ClassicChip::instructionCount() const {
  return d_->instructions;
}
CoreState ClassicChip::state() const {
  return d_->state;
}
HaltReason ClassicChip::haltReason() const {
  return d_->state == CoreState::Halted ? d_->reason : HaltReason::None;
}

void ClassicChip::halt() {
  if (d_->state == CoreState::Running || d_->state == CoreState::LockedUp)
    d_->enterHalt(HaltReason::Request);
}
void ClassicChip::go() {
  if (d_->state != CoreState::Halted)
    return;
  d_->state = CoreState::Running;
  d_->reason = HaltReason::None;
  // One instruction at once, so that a breakpoint at the PC is passed over
  // while later ones match; the rest runs in the next quanta.
  d_->run(1, false, true);
}
void ClassicChip::step() {
  if (d_->state != CoreState::Halted)
    return;
  d_->state = CoreState::Running;
  d_->run(1, true, true);
}

bool ClassicChip::readRegister(unsigned index, uint32_t& value) {
  return d_->powered && d_->readRegister(index, value);
}
bool ClassicChip::writeRegister(unsigned index, uint32_t value) {
  return d_->powered && d_->writeRegister(index, value);
}
const char* ClassicChip::RegisterName(unsigned index) {
  return index < kRegisterCount ? kRegisterNames[index] : nullptr;
}

bool ClassicChip::debugRead(uint32_t address, unsigned width, uint32_t& value) {
  if ((width != 1 && width != 2 && width != 4) || (address % width))
    return false;
  value = 0;
  uint8_t b[4] = {};
  if (!debugReadBlock(address, b, width))
    return false;
  std::memcpy(&value, b, width);
  return true;
}
bool ClassicChip::debugWrite(uint32_t address, unsigned width, uint32_t value) {
  if ((width != 1 && width != 2 && width != 4) || (address % width))
    return false;
  uint8_t b[4];
  std::memcpy(b, &value, 4);
  return debugWriteBlock(address, b, width);
}
bool ClassicChip::debugReadBlock(uint32_t address, uint8_t* data, size_t size) {
  if (!d_->powered || size == 0 || address + uint64_t(size) > 0x100000000ull ||
      d_->failing(address, size))
    return false;
  if (d_->inFlash(address, size)) {
    std::memcpy(data, d_->flash.data() + (address - d_->profile.flash.base), size);
    return true;
  }
  return d_->writable(address, size) && uc_mem_read(d_->uc, address, data, size) == UC_ERR_OK;
}
bool ClassicChip::debugWriteBlock(uint32_t address, const uint8_t* data, size_t size) {
  if (!d_->powered || size == 0 || address + uint64_t(size) > 0x100000000ull ||
      d_->failing(address, size) || !d_->writable(address, size))
    return false;
  if (uc_mem_write(d_->uc, address, data, size) != UC_ERR_OK)
    return false;
  // Code may have been patched (downloads, exception handlers).
  uc_ctl_remove_cache(d_->uc, uint64_t(address), uint64_t(address) + size);
  return true;
}

uint32_t ClassicChip::readIce(unsigned reg) {
  Impl& d = *d_;
  switch (reg) {
  case ice::kDebugControl:
    return d.debugControl;
  case ice::kDebugStatus: {
    bool halted = d.state == CoreState::Halted;
    uint32_t v = (halted ? 1u : 0) | (d.debugControl & 2) | ((d.debugControl & 4) ? 0 : 4u);
    if (halted) {
      v |= 1u << 3; // the core clocks from the debug clock
      if (d.thumb())
        v |= 1u << 4;
      if (d.profile.core == ClassicCore::Arm926)
        v |= (uint32_t(d.reason) & 0xF) << 6;
    }
    return v;
  }
  case ice::kVectorCatch:
    return d.profile.hasVectorCatch() ? d.vectorCatch : 0;
  case ice::kCommsControl:
    return d.commsControl;
  case ice::kCommsData:
    return d.commsData;
  default:
    break;
  }
  uint32_t* field = d.unitField(reg);
  return field ? *field : 0;
}

void ClassicChip::writeIce(unsigned reg, uint32_t value) {
  Impl& d = *d_;
  switch (reg) {
  case ice::kDebugControl:
    d.debugControl = value & 0x3F;
    if ((value & 2) && d.state == CoreState::Running)
      d.enterHalt(HaltReason::Request);
    return;
  case ice::kVectorCatch:
    if (d.profile.hasVectorCatch())
      d.vectorCatch = value & 0xFF;
    return;
  case ice::kCommsControl:
    d.commsControl = value;
    return;
  case ice::kCommsData:
    d.commsData = value;
    return;
  default:
    break;
  }
  if (uint32_t* field = d.unitField(reg)) {
    unsigned which = reg - (reg >= ice::kUnit1 ? ice::kUnit1 : ice::kUnit0); // AV AM DV DM CV CM
    // Control values are 9 bits; the enable bit cannot be masked.
    *field = which == 4 ? (value & 0x1FF) : which == 5 ? (value & 0xFF) : value;
    d.updateUnits();
    return;
  }
}

IceUnit ClassicChip::iceUnit(unsigned unit) const {
  return unit < 2 ? d_->units[unit] : IceUnit{};
}
void ClassicChip::setIceUnit(unsigned unit, const IceUnit& value) {
  if (unit >= 2)
    return;
  unsigned base = unit == 0 ? ice::kUnit0 : ice::kUnit1;
  const uint32_t values[6] = {value.av, value.am, value.dv, value.dm, value.cv, value.cm};
  for (unsigned i = 0; i < 6; ++i)
    writeIce(base + i, values[i]);
}

bool ClassicChip::addSoftwareBreakpoint(uint32_t address) {
  if (!d_->writable(address & ~1u, 2))
    return false;
  auto& v = d_->softwareBreakpoints;
  auto it = std::lower_bound(v.begin(), v.end(), address);
  if (it == v.end() || *it != address)
    v.insert(it, address);
  return true;
}
void ClassicChip::removeSoftwareBreakpoint(uint32_t address) {
  auto& v = d_->softwareBreakpoints;
  auto it = std::lower_bound(v.begin(), v.end(), address);
  if (it != v.end() && *it == address)
    v.erase(it);
}

bool ClassicChip::cp15Read(uint32_t crn, uint32_t crm, uint32_t op1, uint32_t op2,
                           uint32_t& value) {
  if (!d_->powered || !d_->profile.hasCp15())
    return false;
  if (crn == 0 && crm == 0 && op1 == 0 && op2 == 0) {
    value = d_->profile.cp15Id;
    return true;
  }
  if (d_->cp15KeptHere(crn, crm, op1, op2)) {
    auto it = d_->cp15Kept.find(Impl::cp15Key(crn, crm, op1, op2));
    value = it == d_->cp15Kept.end() ? 0 : it->second;
    return true;
  }
  if (Impl::cp15Unreadable(crn, crm, op1, op2))
    return false;
  return d_->cpRead(crn, crm, op1, op2, value);
}
bool ClassicChip::cp15Write(uint32_t crn, uint32_t crm, uint32_t op1, uint32_t op2,
                            uint32_t value) {
  if (!d_->powered || !d_->profile.hasCp15() || crn == 0)
    return false;
  if (d_->cp15KeptHere(crn, crm, op1, op2)) {
    d_->cp15Kept[Impl::cp15Key(crn, crm, op1, op2)] = value;
    return true;
  }
  // The emulator's own write handlers flush what a control write changes.
  return d_->cpWrite(crn, crm, op1, op2, value);
}

uint32_t ClassicChip::etmVersion() const {
  return d_->profile.etmVersion;
}
uint32_t ClassicChip::etmRead(uint32_t reg) const {
  if (!d_->profile.etmVersion || reg >= d_->etm.size())
    return 0;
  if (reg == 1)
    return d_->profile.etmConfig;
  if (reg == 4) // status: the programming bit follows the control register
    return (d_->etm[0] & 0x400) ? 2u : 0u;
  return d_->etm[reg];
}
bool ClassicChip::etmWrite(uint32_t reg, uint32_t value) {
  if (!d_->profile.etmVersion || reg >= d_->etm.size() || reg == 1 || reg == 4)
    return false;
  d_->etm[reg] = value;
  return true;
}

void ClassicChip::setTraceEnabled(bool on) {
  d_->tracing = on;
}
bool ClassicChip::traceEnabled() const {
  return d_->tracing;
}
void ClassicChip::clearTrace() {
  d_->clearTrace();
}
bool ClassicChip::setTraceCapacity(uint32_t entries) {
  if (entries == 0 || entries > (1u << 20))
    return false;
  d_->ring.assign(entries, 0);
  d_->clearTrace();
  return true;
}
uint32_t ClassicChip::traceCapacity() const {
  return uint32_t(d_->ring.size());
}
uint32_t ClassicChip::traceCount() const {
  return uint32_t(d_->ringCount);
}
uint32_t ClassicChip::readTrace(uint32_t offset, uint32_t* out, uint32_t max) const {
  const Impl& d = *d_;
  if (offset >= d.ringCount)
    return 0;
  uint32_t n = std::min<uint32_t>(max, uint32_t(d.ringCount) - offset);
  size_t size = d.ring.size();
  size_t oldest = (d.ringHead + size - d.ringCount) % size;
  for (uint32_t i = 0; i < n; ++i)
    out[i] = d.ring[(oldest + offset + i) % size];
  return n;
}

} // namespace sim
