// Test double of the driver library. Built three times: with the current
// and shared-mode entry points (FAKE_CURRENT, FAKE_TCP) and/or the older
// ones (FAKE_OLDER). Records are decoded by raw byte offsets, independently
// of the layer's own record type, so the layout itself is under test.
#include <algorithm>
#include <cstring>

#include "fake_pravel.h"

// C linkage and default visibility let dlsym find each entry point by its plain name.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// One state per loaded copy of this library. FakePravel_State hands its address to the test, and
// every entry point reads and writes it.
FakePravelState g_state;

// Registers modelled separately; any other address in _ReadDebug and _WriteDebug falls through to
// byte memory.
constexpr uint32_t kDhcsr = 0xE000EDF0, kDemcr = 0xE000EDFC, kAircr = 0xE000ED0C;
constexpr uint32_t kIcimvau = 0xE000EF58, kFpCtrl = 0xE0002000, kFpComp0 = 0xE0002008;

// Little-endian: _Put32(p, 0x11223344) writes 44 33 22 11.
void _Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void _Put32(uint8_t* p, uint32_t v) {
  _Put16(p, v);
  _Put16(p + 2, v >> 16);
}

// Pops the next scripted status for a command (class << 8 | sub). With none queued it answers
// 0x80, which the layer takes as success. Each queued status serves one send only.
uint16_t _Status(uint16_t command) {
  auto it = g_state.forcedStatus.find(command);
  if (it == g_state.forcedStatus.end() || it->second.empty())
    return 0x80;
  uint16_t s = it->second.front();
  it->second.pop_front();
  return s;
}

// Models a core reset. It latches DHCSR bit 25 until the next DHCSR read. If DEMCR bit 0 is set,
// it halts and sets control bits 0 and 1. lockupAfterReset overrides this: the core comes up
// locked up and not halted.
void _CoreReset() {
  FakePravelState& s = g_state;
  s.resetLatch = true;
  s.halted = (s.demcr & 1) != 0;
  if (s.halted)
    s.dhcsrControl |= 3;
  if (s.lockupAfterReset) {
    s.lockup = true;
    s.halted = false;
  }
}

// DHCSR status is built from state: bits 16 and 17 when halted, 19 on lockup, 24 after a step, 25
// while latched or held in reset. The read clears the reset latch and the step flag, so each shows
// up in exactly one read.
uint32_t _ReadDebug(uint32_t a, bool* fail) {
  FakePravelState& s = g_state;
  if (a == kDhcsr) {
    uint32_t v = s.dhcsrControl & 0xF;
    if (s.halted)
      v |= (1u << 17) | (1u << 16);
    if (s.lockup)
      v |= 1u << 19;
    if (s.retire)
      v |= 1u << 24;
    if (s.resetLatch || s.heldInReset)
      v |= 1u << 25;
    s.resetLatch = false;
    s.retire = false;
    return v;
  }
  if (a == kDemcr)
    return s.demcr;
  // AIRCR reads always return the same word. While aircrFailReads is positive, each read
  // decrements it and flags a failure, which sub-command 36 turns into status 17.
  if (a == kAircr) {
    if (s.aircrFailReads > 0) {
      --s.aircrFailReads;
      *fail = true;
    }
    return 0xFA050000;
  }
  if (a == kFpCtrl)
    return s.fpCtrl;
  // Sixteen comparator words: 0xE0002010 maps to fpComp[2].
  if (a >= kFpComp0 && a < kFpComp0 + 64)
    return s.fpComp[(a - kFpComp0) / 4];
  return s.Read32(a);
}

// The low half of a keyed DHCSR write is stored even while held in reset. Otherwise step takes
// precedence over halt, and halt over run.
void _WriteDebug(uint32_t a, uint32_t v) {
  FakePravelState& s = g_state;
  if (a == kDhcsr) {
    if ((v >> 16) != 0xA05F)
      return;
    s.dhcsrControl = v & 0xFFFF;
    if (s.heldInReset)
      return;
    if (v & 4) { // step
      // A step while running only records the control bits.
      if (s.halted) {
        // One instruction, then back in debug state, which sets C_HALT.
        s.regs[15] += 2;
        s.retire = true;
        s.dhcsrControl |= 2;
      }
    } else if (v & 2) {
      // With ignoreHalt, the core stays running; a halt that does take effect also clears lockup.
      if (!s.ignoreHalt) {
        s.halted = true;
        s.lockup = false;
      }
    } else if (v & 1) {
      s.halted = false;
    }
    return;
  }
  if (a == kDemcr) {
    s.demcr = v;
    return;
  }
  if (a == kAircr) {
    // 0x05FA0004 resets the core; 0x05FA0002 and any unkeyed value do not.
    if ((v >> 16) == 0x05FA && (v & 5)) {
      _CoreReset();
    }
    return;
  }
  if (a == kIcimvau) {
    s.icimvau.push_back(v);
    return;
  }
  if (a == kFpCtrl) {
    // Only bit 0 is writable: writing 0 turns the default 0x10000061 into 0x10000060.
    s.fpCtrl = (s.fpCtrl & ~1u) | (v & 1);
    return;
  }
  if (a >= kFpComp0 && a < kFpComp0 + 64) {
    s.fpComp[(a - kFpComp0) / 4] = v;
    return;
  }
  s.Write32(a, v);
}

// Overlap of [a, a+n-1] with the inclusive fault range. A zero length never faults. The default
// range (start 0xFFFFFFFF, end 0) is empty.
bool _Faults(uint32_t a, uint32_t n) {
  return n != 0 && a <= g_state.faultEnd && a + n - 1 >= g_state.faultStart;
}

// Executes one command; `data` is the record's data phase.
void _Execute(const FakeRecord& r, uint8_t* data) {
  FakePravelState& s = g_state;
  const uint16_t cmd = r.Command();
  const uint32_t n = r.dataLength;
  // A data phase shorter than two bytes, or missing, gets no status word.
  auto answerStatus = [&](uint16_t status) {
    if (data != nullptr && n >= 2)
      _Put16(data, status);
  };
  // A trace read copies up to n bytes from the front of the buffer and removes them, so the next
  // read continues where this one stopped.
  if (r.cdbLength == 0 && r.direction == 3) { // trace bytes
    uint32_t k = std::min<uint32_t>(n, static_cast<uint32_t>(s.trace.size()));
    memcpy(data, s.trace.data(), k);
    s.trace.erase(s.trace.begin(), s.trace.begin() + k);
    return;
  }
  // Classes F1, FB, F5, F3/F4 and F7 fill their answer with no status word and never consume a
  // queued status. FD and unknown classes answer a status. F2 goes on to the sub-command switch.
  switch (r.cdb[0]) {
  case 0xF1: // version
    if (s.extendedVersionZero) {
      data[0] = static_cast<uint8_t>(s.generation << 4);
      data[1] = 0;
    } else {
      // With generation 3 and jtag 20, data[0] is 0x30 | 5 = 0x35 and data[1] is 0 << 6 | aux =
      // 0x00.
      data[0] = static_cast<uint8_t>(s.generation << 4 | (s.jtag >> 2));
      data[1] = static_cast<uint8_t>((s.jtag & 3) << 6 | (s.aux & 0x3F));
    }
    _Put16(data + 2, s.vendorId);
    _Put16(data + 4, s.productId);
    return;
  case 0xFB:
    memset(data, 0, n);
    data[0] = s.generation;
    data[1] = s.aux;
    data[2] = s.jtag;
    data[3] = s.v3;
    data[4] = s.v4;
    data[5] = s.v5;
    _Put16(data + 8, s.vendorId);
    _Put16(data + 10, s.productId);
    return;
  case 0xF5:
    data[0] = s.mode;
    data[1] = s.modeAux;
    return;
  case 0xF3:
  case 0xF4:
    s.mode = 1;
    return;
  case 0xF7:
    _Put32(data, s.voltA0);
    // The second word reads 0 while the target power, switched by FD with cdb[1] 1, is off.
    _Put32(data + 4, s.powered ? s.voltA1 : 0);
    return;
  case 0xFD:
    s.powered = r.cdb[1] == 1;
    answerStatus(_Status(cmd));
    return;
  case 0xF2:
    break;
  default:
    answerStatus(_Status(cmd));
    return;
  }
  const uint8_t sub = r.cdb[1];
  switch (sub) {
  case 0x21:
    s.mode = 1;
    return;
  case 0x30:
    s.mode = 2;
    answerStatus(_Status(cmd));
    return;
  case 0x31:
    memset(data, 0, n);
    _Put32(data + 4, s.idcode0);
    _Put32(data + 8, s.idcode1);
    answerStatus(_Status(cmd));
    return;
  case 0x33:
    memset(data, 0, n);
    _Put32(data + 4, s.regs[r.cdb[2]]);
    answerStatus(_Status(cmd));
    return;
  // The register value is at record offset 4. It is stored on status 0x80 and also on 13.
  case 0x34: {
    uint16_t st = _Status(cmd);
    if (st == 0x80 || st == 13)
      s.regs[r.cdb[2]] = r.U32(4);
    answerStatus(st);
    return;
  }
  // Only a good status applies the write, so a queued failure leaves the modelled target
  // unchanged.
  case 0x35: {
    uint16_t st = _Status(cmd);
    if (st == 0x80)
      _WriteDebug(r.U32(3), r.U32(7));
    answerStatus(st);
    return;
  }
  case 0x36: {
    memset(data, 0, n);
    uint16_t st = _Status(cmd);
    bool fail = false;
    if (st == 0x80) {
      // An AIRCR read failure replaces the good status with 17, which the mapping table turns into
      // AP_FAULT.
      _Put32(data + 4, _ReadDebug(r.U32(3), &fail));
      if (fail)
        st = 17;
    }
    answerStatus(st);
    return;
  }
  // An 88-byte answer: regs 0–14 at offsets 4–60, regs 15–18 at 64–76, a fixed word at 80 in place
  // of regs[19], and regs[20] at 84.
  case 0x3A: {
    memset(data, 0, n);
    for (int i = 0; i <= 14; ++i)
      _Put32(data + 4 + 4 * i, s.regs[i]);
    _Put32(data + 64, s.regs[15]);
    _Put32(data + 68, s.regs[16]);
    _Put32(data + 72, s.regs[17]);
    _Put32(data + 76, s.regs[18]);
    _Put32(data + 80, 0xDEADBEEF);
    _Put32(data + 84, s.regs[20]);
    answerStatus(_Status(cmd));
    return;
  }
  // 33 words from regs[64..96] at offsets 4–132.
  case 0x3D:
    memset(data, 0, n);
    for (int i = 0; i < 33; ++i)
      _Put32(data + 4 + 4 * i, s.regs[64 + i]);
    answerStatus(_Status(cmd));
    return;
  case 0x07:
  case 0x54:
  case 0x47:
  case 0x0C:
  case 0x08:
  case 0x50:
  case 0x48:
  // Address at offset 3, length as a U16 at offset 7; the last four subs are writes. These
  // commands write no status. A fault moves no bytes and keeps the fault status and first faulting
  // address for 3E and 3B. For example, a = 0x20000000, len 8 and faultStart 0x20000004 store
  // 0x20000004.
  case 0x0D: {
    const uint32_t a = r.U32(3);
    const uint32_t len = r.U16(7);
    const bool write = sub == 0x08 || sub == 0x50 || sub == 0x48 || sub == 0x0D;
    if (_Faults(a, len)) {
      s.lastRwStatus = s.faultStatus;
      s.lastFault = std::max(a, s.faultStart);
      return;
    }
    s.lastRwStatus = 0x80;
    for (uint32_t i = 0; i < len; ++i) {
      if (write) {
        s.memory[a + i] = data[i];
      } else {
        auto it = s.memory.find(a + i);
        data[i] = it == s.memory.end() ? 0 : it->second;
      }
    }
    return;
  }
  case 0x3E:
    memset(data, 0, n);
    // The fault address reads 0 after a good transfer.
    _Put32(data + 4, s.lastRwStatus == 0x80 ? 0 : s.lastFault);
    _Put16(data, s.lastRwStatus);
    return;
  case 0x3B:
    _Put16(data, s.lastRwStatus);
    return;
  case 0x3C: {
    const uint8_t state = r.cdb[2];
    // State 0 holds the core in reset; any other value releases it through _CoreReset.
    if (state == 0) {
      s.heldInReset = true;
    } else {
      s.heldInReset = false;
      _CoreReset();
    }
    answerStatus(_Status(cmd));
    return;
  }
  case 0x40:
  case 0x41:
  case 0x49:
  case 0x4C:
    answerStatus(_Status(cmd));
    return;
  case 0x42:
    // The count is capped at 0xFFFF to fit the 16-bit answer.
    _Put16(data, static_cast<uint32_t>(std::min<size_t>(s.trace.size(), 0xFFFF)));
    return;
  case 0x43:
  case 0x44:
    // Logged before the status is taken, so a failed divider command is still recorded.
    s.dividers.push_back(r.U16(3));
    answerStatus(_Status(cmd));
    return;
  case 0x45: {
    memset(data, 0, n);
    auto it = s.dapRegs.find(uint32_t(r.U16(3)) << 16 | r.U16(5));
    _Put32(data + 4, it == s.dapRegs.end() ? 0 : it->second);
    answerStatus(_Status(cmd));
    return;
  }
  // The per-AP override applies only when no failure is queued, so a queued status takes
  // precedence.
  case 0x4B: {
    auto it = s.apInitStatus.find(r.cdb[2]);
    uint16_t st = _Status(cmd);
    if (st == 0x80 && it != s.apInitStatus.end())
      st = it->second;
    answerStatus(st);
    return;
  }
  case 0x57:
    memset(data, 0, n);
    _Put32(data + 4, 0x11);
    _Put32(data + 8, s.uartCount);
    for (int i = 0; i < 6; ++i)
      _Put32(data + 12 + 4 * i, 100 + i);
    answerStatus(_Status(cmd));
    return;
  case 0x58:
    memset(data, 0, n);
    data[2] = s.traceFirst;
    _Put32(data + 4, s.traceSize);
    answerStatus(_Status(cmd));
    return;
  // The requested clock is at offset 5; appliedClock can replace it per com. It is stored in slot
  // com & 1, so com 3 updates currentClock[1].
  case 0x61: {
    memset(data, 0, n);
    const int com = r.cdb[2];
    uint32_t applied = r.U32(5);
    auto it = s.appliedClock.find(com);
    if (it != s.appliedClock.end())
      applied = it->second;
    s.currentClock[com & 1] = applied;
    _Put32(data + 4, applied);
    answerStatus(_Status(cmd));
    return;
  }
  case 0x62: {
    memset(data, 0, n);
    const int com = r.cdb[2] & 1;
    _Put32(data + 4, s.currentClock[com]);
    _Put32(data + 8, static_cast<uint32_t>(s.clockList.size()));
    // At most 10 clocks are written, while the count at offset 8 reports the full list size.
    for (size_t i = 0; i < s.clockList.size() && i < 10; ++i) {
      _Put32(data + 12 + 4 * i, s.clockList[i]);
    }
    answerStatus(_Status(cmd));
    return;
  }
  default:
    answerStatus(_Status(cmd));
    return;
  }
}

// Every record is counted, decoded and logged before any result is chosen, so tests see failed
// sends too. A scripted result other than 1 is returned without executing.
uint32_t _Send(const void* request, int via) {
  FakePravelState& s = g_state;
  ++s.sendCalls;
  uint8_t* data = nullptr;
  FakeRecord r = DecodeRecord(request, via, &data);
  s.records.push_back(r);
  if (!s.sendResults.empty()) {
    uint32_t res = s.sendResults.front();
    s.sendResults.pop_front();
    if (res != 1)
      return res;
  }
  if (r.dataLength != 0 && data == nullptr)
    return 0; // would crash a real library
  _Execute(r, data);
  return 1;
}

// First word 0x100 + index, then up to 32 serial bytes at serialOffset, with zero fill after. Only
// the current-API build calls it.
[[maybe_unused]] void _FillInfo(uint8_t index, void* info, uint32_t size, size_t serialOffset) {
  memset(info, 0, size);
  uint8_t* p = static_cast<uint8_t*>(info);
  _Put32(p, 0x100 + index);
  if (index < g_state.serials.size()) {
    const std::string& sn = g_state.serials[index];
    memcpy(p + serialOffset, sn.data(), std::min<size_t>(sn.size(), 32));
  }
}

} // namespace

EXPORT FakePravelState* FakePravel_State() {
  return &g_state;
}

#ifdef FAKE_CURRENT
EXPORT uint32_t Pravel_GetLibApiVer() {
  return g_state.libApiVersion;
}
EXPORT uint32_t Pravel_Reenumerate(int, uint8_t) {
  ++g_state.reenumerateCalls;
  return g_state.reenumerateResult;
}
EXPORT uint32_t Pravel_GetNbDevices(int) {
  return g_state.probeCount;
}
EXPORT uint32_t Pravel_GetDeviceInfo(int, uint8_t index, void* info, uint32_t size) {
  // Buffers under 297 bytes are refused; the serial lands at offset 260.
  if (size < 297)
    return 0;
  _FillInfo(index, info, size, 260);
  return 1;
}
EXPORT uint32_t Pravel_GetDeviceInfo2(int, uint8_t index, void* info, uint32_t size) {
  // Smaller record: the serial at offset 4, and the result is scripted through info2Result.
  if (size < 75)
    return 0;
  _FillInfo(index, info, size, 4);
  return g_state.info2Result;
}
EXPORT uint32_t Pravel_OpenDevice(int, uint8_t index, uint8_t, uint32_t* handle) {
  ++g_state.openCalls;
  g_state.lastOpenIndex = index;
  *handle = 0x500 + index;
  return g_state.openResult;
}
EXPORT uint32_t Pravel_CloseDevice(uint32_t) {
  ++g_state.closeCalls;
  return 1;
}
EXPORT uint32_t Pravel_SendCommand(uint32_t, void* request, uint32_t) {
  return _Send(request, 0);
}
#endif

#ifdef FAKE_TCP
EXPORT uint32_t Pravel_ReenumerateTcp(int, uint8_t, const char*, const char*) {
  ++g_state.reenumerateCalls;
  return g_state.reenumerateResult;
}
EXPORT uint32_t Pravel_OpenDeviceTcp(int, uint32_t id, uint8_t) {
  ++g_state.openCalls;
  g_state.lastOpenSharedId = id;
  return g_state.openResult;
}
EXPORT uint32_t Pravel_CloseDeviceTcp(uint32_t, uint32_t) {
  ++g_state.closeCalls;
  return 1;
}
EXPORT uint32_t Pravel_SendCommandTcp(uint32_t, void* request, uint32_t) {
  return _Send(request, 1);
}
EXPORT uint32_t Pravel_GetNumOfDeviceClientsTcp(uint32_t) {
  return g_state.clientCount;
}
EXPORT uint32_t Pravel_GetServerVersion(void* record) {
  memset(record, 0, 16);
  // The first word of a zeroed 16-byte record carries the server API version.
  _Put32(static_cast<uint8_t*>(record), g_state.serverApiVersion);
  return g_state.serverVersionResult;
}
#endif

#ifdef FAKE_OLDER
EXPORT uint32_t Drashel_Enum_Reenumerate() {
  ++g_state.reenumerateCalls;
  return 1;
}
EXPORT uint32_t Drashel_Enum_GetNbDevices() {
  return g_state.probeCount;
}
EXPORT uint32_t Drashel_Enum_GetDevice(uint32_t index, uint32_t* enumHandle) {
  *enumHandle = 0x700 + index;
  return 1;
}
EXPORT uint32_t Drashel_GetDeviceInfo() {
  return 0;
}
EXPORT uint32_t Drashel_OpenDevice(uint32_t enumHandle, uint32_t* handle) {
  ++g_state.openCalls;
  g_state.lastOpenIndex = static_cast<int>(enumHandle - 0x700);
  *handle = 0x900;
  return g_state.openResult;
}
EXPORT uint32_t Drashel_CloseDevice(uint32_t, uint32_t) {
  ++g_state.closeCalls;
  return 1;
}
EXPORT uint32_t Drashel_SendCommand(uint32_t, uint32_t, void* request, uint32_t) {
  return _Send(request, 2);
}
#endif
