/*
 * Stands between the probe gate and the simulator's driver. Each exported entry point forwards to
 * the matching driver call, and Pravel_SendCommand first records the request in g_state. The rules
 * in g_state are checked in order: the first one that matches and still has failures left either
 * consumes a skip or makes the call return kLibUsbFailure without forwarding. Tests reach g_state
 * through ModulesProxy_State.
 */
#include "fault_proxy.h"

#include "tests/support/driver_forwarding.h"

namespace {

ProxyState g_state;

bool _IsMemoryCommand(uint16_t c) {
  return c == 0xF207 || c == 0xF208 || c == 0xF247 || c == 0xF248 || c == 0xF20C || c == 0xF20D;
}

// The selector is CDB byte 2. For memory commands, bytes 2 to 5 hold the start and 6 to 7 the
// little-endian length, with zero counted as one byte. Start 0x20000100 and length 4 cover
// 0x20000100 to 0x20000103, so address 0x20000104 does not match.
bool _Matches(const ProxyRule& rule, const ProxyRecord& r) {
  if (rule.command != r.Command())
    return false;
  if (rule.selector >= 0 && r.cdb[2] != rule.selector)
    return false;
  if (rule.address >= 0 && _IsMemoryCommand(r.Command())) {
    const uint64_t start = r.U32(2);
    const uint64_t length = uint64_t(r.cdb[6]) | uint64_t(r.cdb[7]) << 8;
    const uint64_t a = static_cast<uint64_t>(rule.address);
    if (a < start || a >= start + (length == 0 ? 1 : length))
      return false;
  }
  return true;
}

// Records the request; true when a rule says it must fail.
bool _LogAndJudge(const void* request) {
  // The request layout is: CDB at offset 1, direction byte at 17, data pointer at 18, then a
  // 32-bit length. memcpy reads the unaligned fields. Data is kept only when the direction byte is
  // 0.
  const uint8_t* raw = static_cast<const uint8_t*>(request);
  constexpr size_t P = sizeof(void*);
  ProxyRecord r;
  memcpy(r.cdb, raw + 1, 16);
  uint8_t* data = nullptr;
  memcpy(&data, raw + 18, P);
  uint32_t length;
  memcpy(&length, raw + 18 + P, 4);
  if (raw[17] == 0 && data != nullptr)
    r.out.assign(data, data + length);
  // Logged before judging, so failed requests appear in records too.
  g_state.records.push_back(r);
  for (ProxyRule& rule : g_state.rules) {
    if (rule.count == 0 || !_Matches(rule, r))
      continue;
    if (rule.skip > 0) {
      --rule.skip;
      continue;
    }
    // A count of -1 is never decremented, so that rule fails every match.
    if (rule.count > 0)
      --rule.count;
    ++g_state.failed;
    return true;
  }
  return false;
}

} // namespace

EXPORT ProxyState* ModulesProxy_State() {
  return &g_state;
}

EXPORT uint32_t Pravel_GetLibApiVer() {
  FORWARD(Pravel_GetLibApiVer, ());
}
EXPORT uint32_t Pravel_Reenumerate(uint32_t mode, uint8_t flags) {
  FORWARD(Pravel_Reenumerate, (uint32_t, uint8_t), mode, flags);
}
EXPORT uint32_t Pravel_GetNbDevices(uint32_t mode) {
  FORWARD(Pravel_GetNbDevices, (uint32_t), mode);
}
EXPORT uint32_t Pravel_GetDeviceInfo(uint32_t mode, uint8_t index, void* info, uint32_t size) {
  FORWARD(Pravel_GetDeviceInfo, (uint32_t, uint8_t, void*, uint32_t), mode, index, info, size);
}
EXPORT uint32_t Pravel_GetDeviceInfo2(uint32_t mode, uint8_t index, void* info, uint32_t size) {
  FORWARD(Pravel_GetDeviceInfo2, (uint32_t, uint8_t, void*, uint32_t), mode, index, info, size);
}
EXPORT uint32_t Pravel_OpenDevice(uint32_t mode, uint8_t index, uint8_t exclusive,
                                  uint32_t* handle) {
  FORWARD(Pravel_OpenDevice, (uint32_t, uint8_t, uint8_t, uint32_t*), mode, index, exclusive,
          handle);
}
EXPORT uint32_t Pravel_CloseDevice(uint32_t handle) {
  FORWARD(Pravel_CloseDevice, (uint32_t), handle);
}
EXPORT uint32_t Pravel_SendCommand(uint32_t handle, void* request, uint32_t timeout) {
  // A failed request never reaches the simulator.
  if (request != nullptr && _LogAndJudge(request))
    return kLibUsbFailure;
  FORWARD(Pravel_SendCommand, (uint32_t, void*, uint32_t), handle, request, timeout);
}
