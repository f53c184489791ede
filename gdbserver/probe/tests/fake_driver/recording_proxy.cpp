// A driver library that forwards every entry point to another driver
// library (the simulator's stand-in, FORWARD_TO) and logs each request
// record it carries, so that tests can count and inspect what the stand-in
// received. Built once per stand-in variant, exporting the same entry
// points as that variant (PROXY_CURRENT, PROXY_SHARED, PROXY_OLDER).
#include "fake_pravel.h"
#include "tests/support/driver_forwarding.h"

namespace {

// This copy's own state, separate from the forwarded library's. Only the call counters, open
// arguments and record log change here; the probe and target fields keep their defaults.
FakePravelState g_state;

void _Log(const void* request, int via) {
  ++g_state.sendCalls;
  uint8_t* data = nullptr;
  g_state.records.push_back(DecodeRecord(request, via, &data));
}

} // namespace

EXPORT FakePravelState* FakePravel_State() {
  return &g_state;
}

#ifdef PROXY_CURRENT
EXPORT uint32_t Pravel_GetLibApiVer() {
  FORWARD(Pravel_GetLibApiVer, ());
}
EXPORT uint32_t Pravel_Reenumerate(uint32_t mode, uint8_t flags) {
  // Counted before forwarding, whatever the forwarded result.
  ++g_state.reenumerateCalls;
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
  // Count and index are taken before forwarding; the handle is left to the forwarded library.
  ++g_state.openCalls;
  g_state.lastOpenIndex = index;
  FORWARD(Pravel_OpenDevice, (uint32_t, uint8_t, uint8_t, uint32_t*), mode, index, exclusive,
          handle);
}
EXPORT uint32_t Pravel_CloseDevice(uint32_t handle) {
  ++g_state.closeCalls;
  FORWARD(Pravel_CloseDevice, (uint32_t), handle);
}
EXPORT uint32_t Pravel_SendCommand(uint32_t handle, void* request, uint32_t timeout) {
  _Log(request, 0);
  FORWARD(Pravel_SendCommand, (uint32_t, void*, uint32_t), handle, request, timeout);
}
#endif

#ifdef PROXY_SHARED
EXPORT uint32_t Pravel_ReenumerateTcp(uint32_t mode, uint8_t flags, const char* address,
                                      const char* option) {
  ++g_state.reenumerateCalls;
  FORWARD(Pravel_ReenumerateTcp, (uint32_t, uint8_t, const char*, const char*), mode, flags,
          address, option);
}
EXPORT uint32_t Pravel_GetServerVersion(void* record) {
  FORWARD(Pravel_GetServerVersion, (void*), record);
}
EXPORT uint32_t Pravel_OpenDeviceTcp(uint32_t mode, uint32_t id, uint8_t exclusive) {
  // The shared id is kept for tests even if the forwarded open fails.
  ++g_state.openCalls;
  g_state.lastOpenSharedId = id;
  FORWARD(Pravel_OpenDeviceTcp, (uint32_t, uint32_t, uint8_t), mode, id, exclusive);
}
EXPORT uint32_t Pravel_CloseDeviceTcp(uint32_t id, uint32_t zero) {
  ++g_state.closeCalls;
  FORWARD(Pravel_CloseDeviceTcp, (uint32_t, uint32_t), id, zero);
}
EXPORT uint32_t Pravel_SendCommandTcp(uint32_t id, void* request, uint32_t timeout) {
  // Logged with path 1, the shared-mode send.
  _Log(request, 1);
  FORWARD(Pravel_SendCommandTcp, (uint32_t, void*, uint32_t), id, request, timeout);
}
EXPORT uint32_t Pravel_GetNumOfDeviceClientsTcp(uint32_t id) {
  FORWARD(Pravel_GetNumOfDeviceClientsTcp, (uint32_t), id);
}
#endif

#ifdef PROXY_OLDER
EXPORT uint32_t Drashel_Enum_Reenumerate() {
  ++g_state.reenumerateCalls;
  FORWARD(Drashel_Enum_Reenumerate, ());
}
EXPORT uint32_t Drashel_Enum_GetNbDevices() {
  FORWARD(Drashel_Enum_GetNbDevices, ());
}
EXPORT uint32_t Drashel_Enum_GetDevice(uint32_t index, uint32_t* enumHandle) {
  FORWARD(Drashel_Enum_GetDevice, (uint32_t, uint32_t*), index, enumHandle);
}
EXPORT uint32_t Drashel_GetDeviceInfo(uint32_t enumHandle, void* info, uint32_t size) {
  FORWARD(Drashel_GetDeviceInfo, (uint32_t, void*, uint32_t), enumHandle, info, size);
}
EXPORT uint32_t Drashel_OpenDevice(uint32_t enumHandle, uint32_t* handle) {
  ++g_state.openCalls;
  FORWARD(Drashel_OpenDevice, (uint32_t, uint32_t*), enumHandle, handle);
}
EXPORT uint32_t Drashel_OpenDeviceExclusive(uint32_t enumHandle, uint32_t* handle) {
  // Exclusive and plain opens both add to the same open counter.
  ++g_state.openCalls;
  FORWARD(Drashel_OpenDeviceExclusive, (uint32_t, uint32_t*), enumHandle, handle);
}
EXPORT uint32_t Drashel_CloseDevice(uint32_t enumHandle, uint32_t handle) {
  ++g_state.closeCalls;
  FORWARD(Drashel_CloseDevice, (uint32_t, uint32_t), enumHandle, handle);
}
EXPORT uint32_t Drashel_SendCommand(uint32_t enumHandle, uint32_t handle, void* request,
                                    uint32_t timeout) {
  // Logged with path 2, the older send.
  _Log(request, 2);
  FORWARD(Drashel_SendCommand, (uint32_t, uint32_t, void*, uint32_t), enumHandle, handle, request,
          timeout);
}
#endif
