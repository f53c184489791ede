// Entry points of the stand-in PravelUSBDriver library. One source builds
// three variants, chosen by compile definitions:
//   SIM_DRIVER_CURRENT  the current interface (Pravel_*) for USB probes
//   SIM_DRIVER_SHARED   its shared-mode entries (Pravel_*Tcp, server version)
//   SIM_DRIVER_OLDER    the older interface (Drashel_*)
//
// Probes, their chips and their flash images come from the state directory
// named by PRAVEL_SIM_DIR. What lives in this library's globals (the chips
// while the library is loaded, the open handles) may die with an unload:
// flash images and locks are files.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chip.h"
#include "sim_probe.h"
#include "sim_state.h"

#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace sim;

// Results the current interface gives besides 1.
constexpr uint32_t kFail = 0;
constexpr uint32_t kNoPermission = 0x1055;
constexpr uint32_t kNotSupportedHere = 0x1054;
constexpr uint32_t kServerFailure = 0x2001;

// Description records.
constexpr uint32_t kInfo2Size = 75, kInfo2Serial = 4;
constexpr uint32_t kInfoSize = 297, kInfoSerial = 260;
constexpr uint32_t kSerialField = 32;

// Interface version this library reports.
constexpr uint32_t kLibApiVersion = 3;
// Interface version of the (in-process) probe server.
constexpr uint32_t kServerApiVersion = 3;

struct Driver {
  std::recursive_mutex mutex;
  std::vector<ProbeSetup> enumerated;
  // Keyed by flash-file path: the state directory and the serial number.
  std::map<std::string, std::unique_ptr<SimProbe>> probes;
  std::map<std::string, FileStamp> flashStamps;
  struct Open {
    std::string key; // of `probes`
    std::unique_ptr<ProbeLock> lock;
  };
  std::map<uint32_t, Open> open; // by device handle
  uint32_t nextHandle = 0x100;
  // Shared mode goes through a probe server; here the server is this
  // process: a shared device id is the enumeration index plus one, and
  // every client of the process shares one open handle.
  std::map<uint32_t, uint32_t> sharedHandles; // shared id -> device handle
  std::map<uint32_t, uint32_t> sharedClients; // shared id -> clients

  // Reads the state directory again. 1, or a failure result.
  uint32_t enumerate() {
    enumerated.clear();
    SimState state("");
    std::string error;
    if (!SimState::FromEnvironment(state, error))
      return 1; // no state directory: no probe
    if (!state.listProbes(enumerated, error)) {
      enumerated.clear();
      return kFail;
    }
    for (const auto& s : enumerated) {
      if (s.probe.enumerateFault == EnumerateFault::Permission)
        return kNoPermission;
      if (s.probe.enumerateFault == EnumerateFault::Fail)
        return kFail;
    }
    return 1;
  }

  // The probe of an enumerated index with its chip powered and carrying
  // the current flash image; null when it cannot be built.
  SimProbe* probeAt(uint32_t index) {
    if (index >= enumerated.size())
      return nullptr;
    const ProbeSetup& setup = enumerated[index];
    SimState state("");
    std::string error;
    if (!SimState::FromEnvironment(state, error))
      return nullptr;
    std::string key = state.flashPath(setup.probe.serial);
    auto& slot = probes[key];
    if (!slot) {
      slot = std::make_unique<SimProbe>(setup);
      auto chip = Chip::Create(setup.chip, error);
      if (!chip) {
        probes.erase(key);
        return nullptr;
      }
      slot->attachChip(std::move(chip));
    }
    slot->setup().probe = setup.probe; // fault knobs may have changed
    // A new flash image (the programming tool ran) restarts the chip,
    // as the tool's reset does on real hardware.
    FileStamp stamp = StampOf(key);
    auto known = flashStamps.find(key);
    if (known == flashStamps.end() || !(known->second == stamp) || !stamp.exists) {
      std::vector<uint8_t> image;
      if (!state.loadFlash(setup, image, error))
        return nullptr;
      slot->chip()->setFlash(image);
      slot->chip()->powerOn();
      flashStamps[key] = StampOf(key);
    }
    return slot.get();
  }

  uint32_t openIndex(uint32_t index, uint32_t* handle) {
    SimProbe* probe = probeAt(index);
    if (!probe)
      return kFail;
    const ProbeProfile& p = probe->setup().probe;
    if (p.openFault == OpenFault::Refuse)
      return kFail;
    if (p.openFault == OpenFault::Unsupported)
      return kNotSupportedHere;
    SimState state("");
    std::string error;
    SimState::FromEnvironment(state, error);
    auto lock = std::make_unique<ProbeLock>();
    if (!lock->tryAcquire(state.lockPath(p.serial)))
      return kFail; // in use elsewhere
    probe->opened(mutex);
    uint32_t h = nextHandle++;
    open[h] = Open{state.flashPath(p.serial), std::move(lock)};
    if (handle)
      *handle = h;
    return 1;
  }

  uint32_t close(uint32_t handle) { return open.erase(handle) ? 1 : kFail; }

  uint32_t send(uint32_t handle, void* request) {
    auto it = open.find(handle);
    if (it == open.end())
      return kFail;
    auto probe = probes.find(it->second.key);
    if (probe == probes.end())
      return kFail;
    return probe->second->send(static_cast<uint8_t*>(request));
  }

  void fillInfo(uint32_t index, uint8_t* info, uint32_t size, bool second) {
    std::memset(info, 0, size);
    const ProbeProfile& p = enumerated[index].probe;
    uint32_t serialAt = second ? kInfo2Serial : kInfoSerial;
    if (second && size >= 4) {
      uint32_t id = index + 1; // shared device id at the probe server
      std::memcpy(info, &id, 4);
    }
    if (!second) {
      std::string path = "sim-usb:" + p.serial;
      std::memcpy(info, path.data(), std::min<size_t>(path.size(), std::min<uint32_t>(size, 255)));
    }
    if (size > serialAt)
      std::memcpy(
          info + serialAt, p.serial.data(),
          std::min<size_t>({p.serial.size(), size_t(kSerialField - 1), size_t(size - serialAt)}));
    uint32_t extra = serialAt + kSerialField;
    if (second && size >= extra + 6) {
      std::memcpy(info + extra, &p.usbVendorId, 2);
      std::memcpy(info + extra + 2, &p.usbProductId, 2);
      info[extra + 4] = p.generation;
      info[extra + 5] = p.jtagVersion;
    }
  }
};

// The driver's state, made on first use. It has no static destructor: a
// caller cannot be relied on to close its probe before the C runtime tears
// its statics down (an exit handler of the caller may still close it). The
// state goes when the library is unloaded, at process exit only after every
// exit handler ran; a call that comes even later finds no driver and fails.
std::atomic<Driver*> g_driver{nullptr};
std::atomic<bool> g_unloaded{false};

Driver* TheDriver() {
  if (g_unloaded.load())
    return nullptr;
  Driver* d = g_driver.load();
  if (d == nullptr) {
    Driver* made = new Driver;
    if (g_driver.compare_exchange_strong(d, made))
      d = made;
    else
      delete made;
  }
  return d;
}

__attribute__((destructor)) void _Unload() {
  g_unloaded.store(true);
  delete g_driver.exchange(nullptr);
}

} // namespace

// Every entry point starts with this: `d` is the driver, held locked.
#define SIM_DRIVER_OR(failure)                                                                     \
  Driver* const driver_ = TheDriver();                                                             \
  if (driver_ == nullptr)                                                                          \
    return failure;                                                                                \
  Driver& d = *driver_;                                                                            \
  std::lock_guard<std::recursive_mutex> lock(d.mutex)

#if defined(SIM_DRIVER_CURRENT)

SIM_EXPORT uint32_t Pravel_GetLibApiVer(void) {
  return kLibApiVersion;
}

SIM_EXPORT uint32_t Pravel_Reenumerate(uint32_t mode, uint8_t flags) {
  SIM_DRIVER_OR(kFail);
  return d.enumerate();
}

SIM_EXPORT uint32_t Pravel_GetNbDevices(uint32_t mode) {
  SIM_DRIVER_OR(0);
  return uint32_t(d.enumerated.size());
}

SIM_EXPORT uint32_t Pravel_GetDeviceInfo(uint32_t mode, uint8_t index, void* info, uint32_t size) {
  SIM_DRIVER_OR(kFail);
  if (!info || index >= d.enumerated.size() || size < kInfoSize)
    return kFail;
  d.fillInfo(index, static_cast<uint8_t*>(info), size, false);
  return 1;
}

SIM_EXPORT uint32_t Pravel_GetDeviceInfo2(uint32_t mode, uint8_t index, void* info, uint32_t size) {
  SIM_DRIVER_OR(kFail);
  if (!info || index >= d.enumerated.size() || size < kInfo2Size)
    return kFail;
  d.fillInfo(index, static_cast<uint8_t*>(info), size, true);
  return 1;
}

SIM_EXPORT uint32_t Pravel_OpenDevice(uint32_t mode, uint8_t index, uint8_t exclusive,
                                      uint32_t* handle) {
  SIM_DRIVER_OR(kFail);
  if (!handle)
    return kFail;
  return d.openIndex(index, handle);
}

SIM_EXPORT uint32_t Pravel_CloseDevice(uint32_t handle) {
  SIM_DRIVER_OR(kFail);
  return d.close(handle);
}

SIM_EXPORT uint32_t Pravel_SendCommand(uint32_t handle, void* request, uint32_t timeoutMs) {
  SIM_DRIVER_OR(kFail);
  if (!request)
    return kLibBadRecord;
  return d.send(handle, request);
}

#endif

#if defined(SIM_DRIVER_SHARED)

SIM_EXPORT uint32_t Pravel_ReenumerateTcp(uint32_t mode, uint8_t flags, const char* serverAddress,
                                          const char* serverOption) {
  SIM_DRIVER_OR(kFail);
  uint32_t r = d.enumerate();
  return r == kFail ? kServerFailure : r;
}

SIM_EXPORT uint32_t Pravel_GetServerVersion(void* record) {
  if (!record)
    return kFail;
  std::memset(record, 0, 16);
  std::memcpy(record, &kServerApiVersion, 4);
  return 1;
}

SIM_EXPORT uint32_t Pravel_OpenDeviceTcp(uint32_t mode, uint32_t sharedId, uint8_t exclusive) {
  SIM_DRIVER_OR(kFail);
  if (sharedId == 0)
    return kFail;
  auto& clients = d.sharedClients[sharedId];
  if (clients > 0) {
    if (exclusive)
      return kFail;
    ++clients;
    return 1;
  }
  uint32_t handle = 0;
  uint32_t r = d.openIndex(sharedId - 1, &handle);
  if (r != 1)
    return r;
  d.sharedHandles[sharedId] = handle;
  clients = 1;
  return 1;
}

SIM_EXPORT uint32_t Pravel_CloseDeviceTcp(uint32_t sharedId, uint32_t) {
  SIM_DRIVER_OR(kFail);
  auto it = d.sharedClients.find(sharedId);
  if (it == d.sharedClients.end() || it->second == 0)
    return kFail;
  if (--it->second == 0) {
    d.close(d.sharedHandles[sharedId]);
    d.sharedHandles.erase(sharedId);
  }
  return 1;
}

SIM_EXPORT uint32_t Pravel_SendCommandTcp(uint32_t sharedId, void* request, uint32_t timeoutMs) {
  SIM_DRIVER_OR(kFail);
  if (!request)
    return kLibBadRecord;
  auto it = d.sharedHandles.find(sharedId);
  if (it == d.sharedHandles.end())
    return kFail;
  return d.send(it->second, request);
}

SIM_EXPORT uint32_t Pravel_GetNumOfDeviceClientsTcp(uint32_t sharedId) {
  SIM_DRIVER_OR(0);
  auto it = d.sharedClients.find(sharedId);
  return it == d.sharedClients.end() ? 0 : it->second;
}

#endif

#if defined(SIM_DRIVER_OLDER)

// The older interface names a probe by an enumeration handle: index + 1.
SIM_EXPORT uint32_t Drashel_Enum_Reenumerate(void) {
  SIM_DRIVER_OR(kFail);
  return d.enumerate();
}

SIM_EXPORT uint32_t Drashel_Enum_GetNbDevices(void) {
  SIM_DRIVER_OR(0);
  return uint32_t(d.enumerated.size());
}

SIM_EXPORT uint32_t Drashel_Enum_GetDevice(uint32_t index, uint32_t* enumHandle) {
  SIM_DRIVER_OR(kFail);
  if (!enumHandle || index >= d.enumerated.size())
    return kFail;
  *enumHandle = index + 1;
  return 1;
}

SIM_EXPORT uint32_t Drashel_GetDeviceInfo(uint32_t enumHandle, void* info, uint32_t size) {
  SIM_DRIVER_OR(kFail);
  if (!info || enumHandle == 0 || enumHandle > d.enumerated.size() || size < kInfoSize)
    return kFail;
  d.fillInfo(enumHandle - 1, static_cast<uint8_t*>(info), size, false);
  return 1;
}

SIM_EXPORT uint32_t Drashel_OpenDevice(uint32_t enumHandle, uint32_t* deviceHandle) {
  SIM_DRIVER_OR(kFail);
  if (!deviceHandle || enumHandle == 0)
    return kFail;
  return d.openIndex(enumHandle - 1, deviceHandle);
}

SIM_EXPORT uint32_t Drashel_OpenDeviceExclusive(uint32_t enumHandle, uint32_t* deviceHandle) {
  return Drashel_OpenDevice(enumHandle, deviceHandle);
}

SIM_EXPORT uint32_t Drashel_CloseDevice(uint32_t enumHandle, uint32_t deviceHandle) {
  SIM_DRIVER_OR(kFail);
  return d.close(deviceHandle);
}

SIM_EXPORT uint32_t Drashel_SendCommand(uint32_t enumHandle, uint32_t deviceHandle, void* request,
                                        uint32_t timeoutMs) {
  SIM_DRIVER_OR(kFail);
  if (!request)
    return kLibBadRecord;
  return d.send(deviceHandle, request);
}

#endif
