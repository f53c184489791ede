// QuorraDevice: initialisation of external memories by the `Init` routine
// of their loaders, run on the halted core the way a debugger calls a
// target function.
//
// The loader's segments are placed in RAM, the PC points at `Init`, the
// stack lies above the code, and the return address is a BKPT placed right
// after the highest segment, so that the routine's return halts the core
// there with its result in R0. Everything the run changes in the core is
// put back afterwards; the loader's code, trap and stack stay in RAM.
#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <span>
#include <vector>

#include "modules/cortex_m_register_modules.h"
#include "modules/register_layout.h"
#include "probe/dbgdev_access.h"
#include "probe/probe_platform.h"
#include "server/dbg_log.h"
#include "server/echo_text.h"
#include "target/quorra_device.h"

namespace {

// BKPT #0xBE, little-endian.
constexpr uint8_t kReturnTrap[2] = {0xBE, 0xBE};
// The routine's stack: this far above the trap, aligned down to 32 bytes.
constexpr uint32_t kStackSize = 0x400;
constexpr uint32_t kStackAlignMask = ~uint32_t{0x1F};
// The routine gets this many polls before it counts as hung.
constexpr int kMaxPolls = 100;
std::atomic<unsigned> g_pollPauseMs{100};
// Zeros written per probe request when clearing the rest of a segment.
constexpr uint32_t kZeroChunk = 4096;
// Words of the stack shown when the routine fails.
constexpr int kStackDumpWords = 12;
constexpr uint64_t kAddressSpaceEnd = uint64_t{1} << 32;

// Call-site numbers of the register-access messages.
enum : int {
  SITE_SAVE = 1,
  SITE_SAVE_FPU = 2,
  SITE_SET_PC = 3,
  SITE_SET_MSP = 4,
  SITE_SET_LR = 5,
  SITE_RESUME = 6,
  SITE_DUMP = 7,
  SITE_RESTORE = 8,
};

const char* const kDumpNames[] = {"r0", "r1", "r2", "r3",  "r4",  "r5", "r6",
                                  "r7", "r8", "r9", "r10", "r11", "r12"};

} // namespace

void QuorraDevice::setExternalInitPollPause(unsigned milliseconds) {
  g_pollPauseMs.store(milliseconds);
}

int QuorraDevice::initExternalMemories() {
  // One level is enough: a reset made while a loader's Init runs must not
  // start the initialisation again from inside itself.
  if (extMemInitRunning_) {
    dbgLog(DBG_LOG_INFO, "initExternalMemories",
           "External memory initialization already running\n");
    return 0;
  }
  int result = 0;
  for (const ExternalLoaderInfo& info : extload_) {
    if (!info.isInit()) {
      continue;
    }
    dbgLog(DBG_LOG_INFO, "initExternalMemories", "Initializing external memory %s\n",
           echoText(info.getPath()).c_str());
    const std::shared_ptr<Kovlo> loader = info.getLoader();
    if (!loader) {
      dbgLog(DBG_LOG_ERROR, "initExternalMemories", "No external memory initializer found %s\n",
             echoText(info.getPath()).c_str());
      continue;
    }
    extMemInitRunning_ = true;
    const bool ok = initExternalMemory(loader);
    extMemInitRunning_ = false;
    if (!ok) {
      result = -1;
      break;
    }
  }
  return result;
}

bool QuorraDevice::initExternalMemory(const std::shared_ptr<Kovlo>& loader) {
  static const char kName[] = "initExternalMemory";
  DbgDevAccess& gate = DbgDevAccess::getInstance();

  const uint64_t symbol = loader->getSymbolAddress("Init");
  if (symbol == kKovloNoSymbol) {
    dbgLog(DBG_LOG_ERROR, kName, "Failed to find symbol for external memory failed\n");
    return false;
  }
  const uint32_t entry = static_cast<uint32_t>(symbol);
  dbgLogToFile(DBG_LOG_INFO, kName, "Found external memory initializer at 0x%x\n", entry);

  // The segments are views into the loaded file, written from there.
  const std::vector<KovloSegment>& segments = loader->segments();
  if (segments.empty()) {
    dbgLog(DBG_LOG_ERROR, kName, "External memory initializer has no loadable segment\n");
    return false;
  }
  // The trap follows the highest segment end, whatever the order of the
  // program headers, so that it never lands inside the loader's own code or
  // data; the BKPT needs an even address.
  uint64_t end = 0;
  for (const KovloSegment& s : segments) {
    end = std::max(end, s.getAddress() + s.getMemorySize());
  }
  end = (end + 1) & ~uint64_t{1};
  if (end + sizeof kReturnTrap + kStackSize > kAddressSpaceEnd) {
    dbgLog(DBG_LOG_ERROR, kName,
           "No room for the stack of the external memory initializer above 0x%" PRIx64 "\n", end);
    return false;
  }
  const uint32_t trap = static_cast<uint32_t>(end);

  for (const KovloSegment& s : segments) {
    const uint32_t address = static_cast<uint32_t>(s.getAddress());
    const std::span<const uint8_t> bytes = s.viewBytes();
    dbgLogToFile(DBG_LOG_INFO, kName,
                 "Writing external memory initializer seg at 0x%x (%zu byte)\n", address,
                 bytes.size());
    // Through the device's own write: a glitch of the link in one of its
    // records costs nothing, as in a client's write.
    int r = bytes.empty()
                ? DBGDEV_OK
                : WriteMemory(address, bytes.data(), static_cast<uint32_t>(bytes.size()));
    // The part of the memory size beyond the file bytes is the loader's
    // zero-initialised data: a routine that relies on it must find zeros,
    // not what the last run or the firmware left there.
    const uint64_t fileSize = bytes.size();
    const uint64_t memorySize = std::max<uint64_t>(s.getMemorySize(), fileSize);
    static const std::vector<uint8_t> zeros(kZeroChunk, 0);
    for (uint64_t done = fileSize; r == DBGDEV_OK && done < memorySize;) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kZeroChunk, memorySize - done));
      r = WriteMemory(static_cast<uint32_t>(address + done), zeros.data(), n);
      done += n;
    }
    if (r != DBGDEV_OK) {
      dbgLog(DBG_LOG_ERROR, kName,
             "Failed to write external memory initializer seg at 0x%x. Error %d\n", address, r);
      return false;
    }
  }
  dbgLogToFile(DBG_LOG_INFO, kName, "lastAddr = 0x%x\n", trap);

  if (WriteMemory(trap, kReturnTrap, sizeof kReturnTrap) != DBGDEV_OK) {
    dbgLog(DBG_LOG_ERROR, kName, "Failed to write the return trap at 0x%x\n", trap);
    return false;
  }
  const uint32_t stack = (trap + sizeof kReturnTrap + kStackSize) & kStackAlignMask;

  // Everything the routine may change is saved: its scratch registers, the
  // callee-saved ones of a routine that never returns, the stack pointers,
  // the special registers and, where there is one, the FPU.
  CoreRegisterBlock saved{};
  int r = gate.ReadAllRegisters(&saved, apid_);
  const bool haveSaved = r == DBGDEV_OK;
  if (!haveSaved) {
    dbgLogToFile(DBG_LOG_INFO, kName, "ReadAllRegisters(%d): %d\n", SITE_SAVE, r);
  }
  FpuRegisterBlock savedFpu{};
  bool haveFpu = false;
  if (probeFloatingPointUnit(apid_) == FPU_PRESENT) {
    r = gate.ReadAllFpuRegisters(&savedFpu, apid_);
    haveFpu = r == DBGDEV_OK;
    if (!haveFpu) {
      dbgLogToFile(DBG_LOG_INFO, kName, "ReadAllFpuRegisters(%d): %d\n", SITE_SAVE_FPU, r);
    }
  }

  r = gate.WriteRegister(REGSEL_PC, entry, apid_);
  if (r != DBGDEV_OK) {
    dbgLogToFile(DBG_LOG_INFO, kName, "WriteRegister(%d): %d, 0x%x\n", SITE_SET_PC, r, entry);
  }
  dbgLogToFile(DBG_LOG_INFO, kName, "PC: 0x%x\n", entry);
  r = gate.WriteRegister(REGSEL_MSP, stack, apid_);
  if (r != DBGDEV_OK) {
    dbgLogToFile(DBG_LOG_INFO, kName, "WriteRegister(%d): %dm, 0x%x\n", SITE_SET_MSP, r, stack);
  }
  dbgLogToFile(DBG_LOG_INFO, kName, "MSP: 0x%x\n", stack);
  r = gate.WriteRegister(REGSEL_LR, trap | 1u, apid_);
  if (r != DBGDEV_OK) {
    dbgLogToFile(DBG_LOG_INFO, kName, "WriteRegister(%d): %d, 0x%x\n", SITE_SET_LR, r, trap | 1u);
  }
  dbgLogToFile(DBG_LOG_INFO, kName, "LR: 0x%x\n", trap);

  auto restore = [&] {
    if (!haveSaved) {
      return;
    }
    auto put = [&](uint8_t selector, uint32_t value) {
      const int w = gate.WriteRegister(selector, value, apid_);
      if (w != DBGDEV_OK) {
        dbgLogToFile(DBG_LOG_INFO, kName, "WriteRegister(%d): %d, 0x%x\n", SITE_RESTORE, w, value);
      }
    };
    // CONTROL first: its stack-pointer selection decides which of MSP and
    // PSP the core's SP shows once both are back.
    put(REGSEL_SPECIAL, saved.word[CORE_WORD_SPECIAL]);
    put(REGSEL_MSP, saved.word[CORE_WORD_MSP]);
    put(REGSEL_PSP, saved.word[CORE_WORD_PSP]);
    for (uint8_t i = 0; i <= 12; ++i) {
      put(static_cast<uint8_t>(REGSEL_R0 + i), saved.word[i]);
    }
    put(REGSEL_LR, saved.word[CORE_WORD_LR]);
    put(REGSEL_XPSR, saved.word[CORE_WORD_XPSR]);
    put(REGSEL_PC, saved.word[CORE_WORD_PC]);
    if (haveFpu) {
      for (uint8_t i = 0; i < 32; ++i) {
        put(static_cast<uint8_t>(REGSEL_S0 + i), savedFpu.word[i]);
      }
      put(REGSEL_FPSCR, savedFpu.word[kFpuWordFpscr]);
    }
  };

  dbgLog(DBG_LOG_INFO, kName, "Run external memory initializer\n");
  r = Device_Run();
  if (r != DBGDEV_OK) {
    dbgLog(DBG_LOG_ERROR, kName, "Failed to run external memory initializer: %d\n", r);
    Device_Halt();
    clearRunPending();
    restore();
    return false;
  }

  uint32_t pc = 0;
  for (int poll = 0; poll < kMaxPolls; ++poll) {
    // Inside a reset a client waits for: a glitch is ridden out, the
    // poll's retries are not waited for.
    const int status = awaitStatus();
    int last = Device_Halt();
    if (last != DBGDEV_OK) {
      dbgLogToFile(DBG_LOG_INFO, kName, "Unable to halt: %d\n", last);
    } else {
      last = gate.ReadRegister(REGSEL_PC, &pc, apid_);
      dbgLogToFile(DBG_LOG_INFO, kName, "PC: 0x%x; ret: %d\n", pc, last);
    }
    if (status < 0) {
      dbgLog(DBG_LOG_ERROR, kName, "Failed to read status from running target %d\n", last);
      clearRunPending();
      restore();
      return false;
    }
    if ((pc & ~1u) == (trap & ~1u) || status != kDeviceStatusRunning) {
      break;
    }
    r = Device_Run();
    if (r != DBGDEV_OK) {
      dbgLogToFile(DBG_LOG_INFO, kName, "RunCore(%d): %d\n", SITE_RESUME, r);
    }
    probe_platform::SleepMs(g_pollPauseMs.load());
  }

  if (Device_Halt() != DBGDEV_OK) {
    dbgLogToFile(DBG_LOG_INFO, kName, "Failed to halt\n");
  }
  // The loader's stop is no stop of the debugged program: the poll thread
  // must not report it to the sessions later.
  clearRunPending();
  dbgLogToFile(DBG_LOG_INFO, kName, "Restore after external memory initializer\n");
  uint32_t result = 0;
  r = gate.ReadRegister(REGSEL_R0, &result, apid_);
  if (r != DBGDEV_OK) {
    result = 0;
    dbgLogToFile(DBG_LOG_INFO, kName, "R0 ret: %d\n", r);
  }
  r = gate.ReadRegister(REGSEL_PC, &pc, apid_);
  if (r != DBGDEV_OK) {
    dbgLogToFile(DBG_LOG_INFO, kName, "PC ret: %d\n", r);
  }

  const bool ok = (pc & ~1u) == (trap & ~1u) && result == 1;
  if (!ok) {
    dbgLogToFile(DBG_LOG_INFO, kName, "Init() failed returned 0x%x @ 0x%x\n", result, pc);
    CoreRegisterBlock now{};
    r = gate.ReadAllRegisters(&now, apid_);
    if (r != DBGDEV_OK) {
      dbgLogToFile(DBG_LOG_INFO, kName, "ReadAllRegisters(%d): ret = %d\n", SITE_DUMP, r);
    } else {
      for (int i = 0; i <= 12; ++i) {
        dbgLogToFile(DBG_LOG_INFO, kName, "%-12s 0x%x\n", kDumpNames[i], now.word[i]);
      }
      const uint32_t special = now.word[CORE_WORD_SPECIAL];
      dbgLogToFile(DBG_LOG_INFO, kName, "%-12s 0x%x\n", "sp", now.word[CORE_WORD_SP]);
      dbgLogToFile(DBG_LOG_INFO, kName, "%-12s 0x%x\n", "lr", now.word[CORE_WORD_LR]);
      dbgLogToFile(DBG_LOG_INFO, kName, "%-12s 0x%x\n", "pc", now.word[CORE_WORD_PC]);
      dbgLogToFile(DBG_LOG_INFO, kName, "%-12s 0x%x\n", "xpsr", now.word[CORE_WORD_XPSR]);
      dbgLogToFile(DBG_LOG_INFO, kName, "%-12s 0x%x\n", "PRIMASK", special & 0xFFu);
      dbgLogToFile(DBG_LOG_INFO, kName, "%-12s 0x%x\n", "BASEPRI", (special >> 8) & 0xFFu);
      dbgLogToFile(DBG_LOG_INFO, kName, "%-12s 0x%x\n", "FAULTMASK", (special >> 16) & 0xFFu);
      dbgLogToFile(DBG_LOG_INFO, kName, "%-12s 0x%x\n", "CONTROL", (special >> 24) & 0xFFu);
      dbgLogToFile(DBG_LOG_INFO, kName, "%-12s 0x%x\n", "MSP", now.word[CORE_WORD_MSP]);
      dbgLogToFile(DBG_LOG_INFO, kName, "%-12s 0x%x\n", "PSP", now.word[CORE_WORD_PSP]);
      const uint32_t sp = now.word[CORE_WORD_SP];
      for (int i = 0; i < kStackDumpWords; ++i) {
        const uint32_t address = sp + 4u * static_cast<uint32_t>(i);
        const char* pad = i < 3 ? " " : "";
        uint8_t b[4] = {};
        const int rr = gate.ReadMemory(address, b, sizeof b, nullptr, apid_);
        if (rr == DBGDEV_OK) {
          const uint32_t word =
              uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
          dbgLogToFile(DBG_LOG_INFO, kName, "Stack 0x%x <sp+%d>:%s 0x%x\n", address, 4 * i, pad,
                       word);
        } else {
          dbgLogToFile(DBG_LOG_ERROR, kName, "Failed to read addr 0x%x <sp+%d>:%s %d\n", address,
                       4 * i, pad, rr);
        }
      }
    }
  }
  restore();
  return ok;
}
