// A driver library that stands between the server and the simulator's
// stand-in driver and can pull the probe's plug: once unplugged, every
// record fails the way a probe that left the bus does. A test in the same
// process unplugs it through UnplugProxy_Set; a server in another process
// is unplugged by a file named "unplugged" in the simulator's state folder.
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/support/driver_forwarding.h"

namespace {

std::atomic<bool> g_unplugged{false};
std::atomic<unsigned> g_refused{0};

bool _Unplugged() {
  bool unplugged = g_unplugged.load();
  if (!unplugged) {
    const char* dir = std::getenv("PRAVEL_SIM_DIR");
    struct stat st;
    unplugged = dir != nullptr && stat((std::string(dir) + "/unplugged").c_str(), &st) == 0;
  }
  if (unplugged)
    g_refused.fetch_add(1);
  return unplugged;
}

} // namespace

EXPORT void UnplugProxy_Set(int unplugged) {
  g_unplugged.store(unplugged != 0);
}

// Records refused since the process loaded the proxy: each one a caller
// that still asked the unplugged probe.
EXPORT unsigned UnplugProxy_Refused() {
  return g_refused.load();
}

EXPORT uint32_t Pravel_GetLibApiVer() {
  FORWARD(Pravel_GetLibApiVer, ());
}
EXPORT uint32_t Pravel_Reenumerate(uint32_t mode, uint8_t flags) {
  FORWARD(Pravel_Reenumerate, (uint32_t, uint8_t), mode, flags);
}
EXPORT uint32_t Pravel_ReenumerateTcp(uint32_t mode, uint8_t flags, const char* address,
                                      const char* option) {
  FORWARD(Pravel_ReenumerateTcp, (uint32_t, uint8_t, const char*, const char*), mode, flags,
          address, option);
}
EXPORT uint32_t Pravel_GetNbDevices(uint32_t mode) {
  FORWARD(Pravel_GetNbDevices, (uint32_t), mode);
}
EXPORT uint32_t Pravel_GetServerVersion(void* record) {
  FORWARD(Pravel_GetServerVersion, (void*), record);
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
EXPORT uint32_t Pravel_OpenDeviceTcp(uint32_t mode, uint32_t sharedId, uint8_t exclusive) {
  FORWARD(Pravel_OpenDeviceTcp, (uint32_t, uint32_t, uint8_t), mode, sharedId, exclusive);
}
EXPORT uint32_t Pravel_CloseDevice(uint32_t handle) {
  FORWARD(Pravel_CloseDevice, (uint32_t), handle);
}
EXPORT uint32_t Pravel_CloseDeviceTcp(uint32_t sharedId, uint32_t zero) {
  FORWARD(Pravel_CloseDeviceTcp, (uint32_t, uint32_t), sharedId, zero);
}
EXPORT uint32_t Pravel_SendCommand(uint32_t handle, void* request, uint32_t timeout) {
  if (_Unplugged())
    return kLibUsbFailure;
  FORWARD(Pravel_SendCommand, (uint32_t, void*, uint32_t), handle, request, timeout);
}
EXPORT uint32_t Pravel_SendCommandTcp(uint32_t sharedId, void* request, uint32_t timeout) {
  if (_Unplugged())
    return kLibUsbFailure;
  FORWARD(Pravel_SendCommandTcp, (uint32_t, void*, uint32_t), sharedId, request, timeout);
}
EXPORT uint32_t Pravel_GetNumOfDeviceClientsTcp(uint32_t sharedId) {
  FORWARD(Pravel_GetNumOfDeviceClientsTcp, (uint32_t), sharedId);
}
