// DbgDev: driver library binding, probe enumeration, open and close.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dbgdev.h"
#include "pravel_ids.h"

namespace {

// Process-wide, so every DbgDev instance reports through the same hook; a null hook turns tracing
// off, and Trace then returns before doing any formatting.
std::atomic<DbgDevTraceHook> g_traceHook{nullptr};

// Largest trace text kept; longer texts are cut, never overrun.
constexpr size_t kTraceTextSize = 512;

// Serial number fields fill all 32 characters when the serial is that long,
// with no NUL behind them.
bool _SerialEquals(const uint8_t* field, const char* wanted) {
  // The bound keeps a full field with no NUL from being read past kProbeSerialSize bytes.
  size_t fieldLen = strnlen(reinterpret_cast<const char*>(field), kProbeSerialSize);
  // Measuring the wanted text up to one byte past the field size makes an over-long wanted serial
  // unequal to every field. For example, field "ABC" (3) and wanted "ABCD" (4) differ by length
  // before memcmp runs.
  size_t wantedLen = strnlen(wanted, kProbeSerialSize + 1);
  return fieldLen == wantedLen && memcmp(field, wanted, fieldLen) == 0;
}

// dest must hold kProbeSerialSize + 1 bytes, because the field may use all of its bytes and the
// terminator is always added here.
void _CopySerial(char* dest, const uint8_t* field) {
  size_t n = strnlen(reinterpret_cast<const char*>(field), kProbeSerialSize);
  memcpy(dest, field, n);
  dest[n] = '\0';
}

// Callers test each slot for null afterwards to learn which entry points the library provides.
template <typename T> void _Bind(probe_platform::LibraryHandle lib, T& slot, const char* name) {
  slot = reinterpret_cast<T>(probe_platform::LookupSymbol(lib, name));
}

} // namespace

// vsnprintf cuts output longer than kTraceTextSize - 1 characters and still terminates it. The
// hook receives a stack buffer that is valid only during the call.
void DbgDev::Trace(const char* format, ...) {
  DbgDevTraceHook hook = g_traceHook.load();
  if (hook == nullptr)
    return;
  char text[kTraceTextSize];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  hook(text);
}

void DbgDev::SetTraceHook(DbgDevTraceHook hook) {
  g_traceHook.store(hook);
}

// Only the connection mode is stored here; the driver library is loaded later, on the first
// LoadAndEnumerate.
DbgDev::DbgDev(int connectionMode) : connectionMode_(connectionMode) {}

// Disconnect runs while the library is still loaded; after that the handle is closed and nulled.
DbgDev::~DbgDev() {
  Disconnect(0);
  if (library_ != nullptr) {
    probe_platform::CloseLibrary(library_);
    library_ = nullptr;
  }
}

// Value-initialising the table sets every entry point to null, so no pointer from an earlier bind
// survives a failed or partial one.
void DbgDev::_ClearEntryPoints() {
  api_ = PravelDriverApi{};
}

// Binds the current symbol set and uses it (apiVersion_ >= 2) when its six non-TCP entry points
// are all present. Otherwise it binds the older Drashel set with apiVersion_ = 1. Either path
// returns DBGDEV_E_NO_DRIVER when a required entry point is missing.
int DbgDev::_BindEntryPoints() {
  probe_platform::LibraryHandle lib = library_;
  _ClearEntryPoints();
  _Bind(lib, api_.GetLibApiVer, "Pravel_GetLibApiVer");
  _Bind(lib, api_.Reenumerate, "Pravel_Reenumerate");
  _Bind(lib, api_.GetNbDevices, "Pravel_GetNbDevices");
  _Bind(lib, api_.GetDeviceInfo, "Pravel_GetDeviceInfo");
  _Bind(lib, api_.GetDeviceInfo2, "Pravel_GetDeviceInfo2");
  _Bind(lib, api_.OpenDevice, "Pravel_OpenDevice");
  _Bind(lib, api_.CloseDevice, "Pravel_CloseDevice");
  _Bind(lib, api_.SendCommand, "Pravel_SendCommand");
  _Bind(lib, api_.ReenumerateTcp, "Pravel_ReenumerateTcp");
  _Bind(lib, api_.OpenDeviceTcp, "Pravel_OpenDeviceTcp");
  _Bind(lib, api_.CloseDeviceTcp, "Pravel_CloseDeviceTcp");
  _Bind(lib, api_.SendCommandTcp, "Pravel_SendCommandTcp");
  _Bind(lib, api_.GetNumOfDeviceClientsTcp, "Pravel_GetNumOfDeviceClientsTcp");
  _Bind(lib, api_.GetServerVersion, "Pravel_GetServerVersion");

  // When _Shared() holds, the six TCP-related entry points are required before either interface is
  // chosen, so a shared setup cannot fall back to the older set.
  if (_Shared() && (api_.SendCommandTcp == nullptr || api_.CloseDeviceTcp == nullptr ||
                    api_.GetDeviceInfo2 == nullptr || api_.OpenDeviceTcp == nullptr ||
                    api_.ReenumerateTcp == nullptr || api_.GetNumOfDeviceClientsTcp == nullptr)) {
    return DBGDEV_E_NO_DRIVER;
  }
  if (api_.Reenumerate != nullptr && api_.GetNbDevices != nullptr &&
      api_.GetDeviceInfo != nullptr && api_.OpenDevice != nullptr && api_.CloseDevice != nullptr &&
      api_.SendCommand != nullptr) {
    // An interface version of 1 names the older interface, whose entry points
    // this library need not have; a library with the current entry points is
    // always driven through them.
    uint32_t reported = api_.GetLibApiVer != nullptr ? api_.GetLibApiVer() : 2;
    // A missing GetLibApiVer counts as 2, a reported 1 is raised to 2, and a reported 3 stays 3.
    apiVersion_ = reported >= 2 ? reported : 2;
    return DBGDEV_OK;
  }
  // Reached when any of the six current entry points is missing; the current-set slots bound above
  // remain in api_.
  apiVersion_ = 1;
  _Bind(lib, api_.DrashelEnumReenumerate, "Drashel_Enum_Reenumerate");
  _Bind(lib, api_.DrashelEnumGetNbDevices, "Drashel_Enum_GetNbDevices");
  _Bind(lib, api_.DrashelEnumGetDevice, "Drashel_Enum_GetDevice");
  _Bind(lib, api_.DrashelGetDeviceInfo, "Drashel_GetDeviceInfo");
  _Bind(lib, api_.DrashelOpenDevice, "Drashel_OpenDevice");
  // The exclusive open is not among the required entry points below; when it is null,
  // _OpenByInterface opens non-exclusively.
  _Bind(lib, api_.DrashelOpenDeviceExclusive, "Drashel_OpenDeviceExclusive");
  _Bind(lib, api_.DrashelCloseDevice, "Drashel_CloseDevice");
  _Bind(lib, api_.DrashelSendCommand, "Drashel_SendCommand");
  if (api_.DrashelEnumReenumerate == nullptr || api_.DrashelEnumGetNbDevices == nullptr ||
      api_.DrashelEnumGetDevice == nullptr || api_.DrashelGetDeviceInfo == nullptr ||
      api_.DrashelOpenDevice == nullptr || api_.DrashelCloseDevice == nullptr ||
      api_.DrashelSendCommand == nullptr) {
    return DBGDEV_E_NO_DRIVER;
  }
  return DBGDEV_OK;
}

// Re-enumerates through the bound interface and stores probeCount_. reportCount becomes true only
// once at least one probe is counted, even when the result is then an error, so the caller knows
// the count is worth returning.
int DbgDev::_Enumerate(uint8_t flags, bool* reportCount) {
  *reportCount = false;
  uint32_t libResult = PRAVEL_LIB_OK;
  // The older interface's reenumeration result is not inspected, so libResult stays OK and any
  // nonzero count ends in DBGDEV_OK.
  if (!_CurrentInterface()) {
    api_.DrashelEnumReenumerate();
    probeCount_ = api_.DrashelEnumGetNbDevices();
  } else {
    if (_Shared()) {
      libResult = api_.ReenumerateTcp(connectionMode_, flags, serverAddress_, serverOption_);
    } else {
      libResult = api_.Reenumerate(connectionMode_, flags);
    }
    // Only these two server errors stop before the count is read; other failures still read and
    // report the count.
    if (libResult == PRAVEL_LIB_SERVER_ERROR_1 || libResult == PRAVEL_LIB_SERVER_ERROR_2) {
      Trace("Error (0x%06lx) during Pravel enumeration through TCP",
            static_cast<unsigned long>(libResult));
      return DBGDEV_E_ENUMERATION;
    }
    probeCount_ = api_.GetNbDevices(connectionMode_);
    // Cleared on every enumeration, so a version from an earlier server never outlives a new
    // enumeration or a failed GetServerVersion.
    memset(serverVersion_, 0, sizeof serverVersion_);
    if (libResult == PRAVEL_LIB_OK && _Shared() && api_.GetServerVersion != nullptr) {
      uint32_t r = api_.GetServerVersion(serverVersion_);
      if (r != PRAVEL_LIB_OK) {
        Trace("Error (0x%06lx) during Pravel_GetServerVersion", static_cast<unsigned long>(r));
      }
    }
  }
  if (probeCount_ == 0) {
    Trace("No Pravel device detected on the USB");
    return DBGDEV_E_NO_PROBE;
  }
  *reportCount = true;
  // enumerated_ is set only on full success, so a later call with force 0 enumerates again after a
  // permission or other error.
  if (libResult == PRAVEL_LIB_OK) {
    enumerated_ = 1;
    return DBGDEV_OK;
  }
  if (libResult == PRAVEL_LIB_NO_PERMISSION) {
    Trace("Lack of permission during enumeration");
    return DBGDEV_E_PERMISSION;
  }
  Trace("Error during enumeration");
  return DBGDEV_E_ENUMERATION;
}

// The library is opened and bound once (libraryLoaded_); enumeration runs when not yet done or
// when force is 1. *count is zeroed first so that early failures report 0.
int DbgDev::LoadAndEnumerate(const char* driverDir, uint32_t* count, int force, uint8_t flags) {
  if (count != nullptr)
    *count = 0;
  if (!libraryLoaded_) {
    if (driverDir != nullptr) {
      snprintf(driverDir_, sizeof driverDir_, "%s", driverDir);
    }
    if (library_ == nullptr && driverDir != nullptr) {
      char path[kDriverDirSize + 64];
      snprintf(path, sizeof path, "%s", driverDir_);
      // A path that does not fit is skipped rather than opened truncated; the next candidates are
      // the native directory, then the bare library name.
      if (probe_platform::PathAppend(path, sizeof path, probe_platform::kDriverLibraryName)) {
        library_ = probe_platform::OpenLibrary(path);
      }
    }
    if (library_ == nullptr) {
      char path[kDriverDirSize];
      snprintf(path, sizeof path, "%s%s", probe_platform::kDriverNativeDir,
               probe_platform::kDriverLibraryName);
      library_ = probe_platform::OpenLibrary(path);
    }
    if (library_ == nullptr) {
      library_ = probe_platform::OpenLibrary(probe_platform::kDriverLibraryName);
    }
    if (library_ == nullptr) {
      Trace("Failure loading PravelUSBDriver.dll");
      return DBGDEV_E_NO_DRIVER;
    }
    Trace("PravelUSBDriver.dll loaded");
    int r = _BindEntryPoints();
    if (r != DBGDEV_OK) {
      // No partially bound entry points remain. libraryLoaded_ stays 0 while library_ stays open,
      // so the next call rebinds without reopening.
      _ClearEntryPoints();
      return r;
    }
    libraryLoaded_ = 1;
  }
  int result = DBGDEV_OK;
  if (!enumerated_ || force == 1) {
    bool reportCount = false;
    result = _Enumerate(flags, &reportCount);
    // Errors raised before any probe is counted leave *count at 0. Otherwise the count is still
    // reported, e.g. 2 probes with a permission error give *count 2 and DBGDEV_E_PERMISSION.
    if (!reportCount)
      return result;
  }
  if (count != nullptr)
    *count = probeCount_;
  return result;
}

// force 1 makes every call re-enumerate even after an earlier success.
int DbgDev::EnumerateDevices(const char* driverDir, uint32_t* count, uint8_t flags) {
  return LoadAndEnumerate(driverDir, count, 1, flags);
}

// Enumerates when that is not done yet, then checks the probe index and
// the caller's buffer; `name` is the entry point, for the trace.
int DbgDev::_CheckDeviceInfoCall(int index, const void* info, const char* name) {
  int r = LoadAndEnumerate(nullptr, nullptr, 0, 0);
  if (r != DBGDEV_OK)
    return r;
  // With probeCount_ 2, only indexes 0 and 1 pass; the trace prints probeCount_ - 1 as the highest
  // valid index.
  if (index < 0 || static_cast<uint32_t>(index) >= probeCount_) {
    Trace("Bad Pravel instance id (%d > %d)", index, static_cast<int>(probeCount_) - 1);
    return DBGDEV_E_BAD_ARGUMENT;
  }
  if (info == nullptr) {
    Trace("Bad parameter in %s (NULL pointer)", name);
    return DBGDEV_E_BAD_ARGUMENT;
  }
  return DBGDEV_OK;
}

int DbgDev::GetDeviceInfo(int index, void* info, uint32_t size) {
  if (_Shared()) {
    Trace("GetDeviceInfo2 must be used instead of GetDeviceInfo");
    return DBGDEV_E_NOT_SUPPORTED;
  }
  int r = _CheckDeviceInfoCall(index, info, "GetDeviceInfo");
  if (r != DBGDEV_OK)
    return r;
  // Tested after enumeration because the interface is only known once the library has been bound.
  if (!_CurrentInterface())
    return DBGDEV_E_NOT_SUPPORTED;
  uint32_t lib = api_.GetDeviceInfo(connectionMode_, static_cast<uint8_t>(index), info, size);
  return lib == PRAVEL_LIB_OK ? DBGDEV_OK : DBGDEV_E_NO_INFO;
}

int DbgDev::GetDeviceInfo2(int index, void* info, uint32_t size) {
  if (api_.GetDeviceInfo2 == nullptr)
    return DBGDEV_E_NOT_SUPPORTED;
  int r = _CheckDeviceInfoCall(index, info, "GetDeviceInfo2");
  if (r != DBGDEV_OK)
    return r;
  // A library that failed to bind after the check above has no entry point.
  if (api_.GetDeviceInfo2 == nullptr)
    return DBGDEV_E_NOT_SUPPORTED;
  uint32_t lib = api_.GetDeviceInfo2(connectionMode_, static_cast<uint8_t>(index), info, size);
  // A partial record counts as success, so the caller's buffer may be filled only in part.
  return (lib == PRAVEL_LIB_OK || lib == PRAVEL_LIB_INFO_PARTIAL) ? DBGDEV_OK : DBGDEV_E_NO_INFO;
}

// On the current interface, a shared setup opens by the device id from GetDeviceInfo2 and the
// others open by index. The older interface first turns the index into an enumeration handle. On
// success the handles are stored for CloseDevice.
int DbgDev::_OpenByInterface(int index, uint32_t sharedDeviceId) {
  if (_CurrentInterface()) {
    uint32_t lib;
    if (_Shared()) {
      if (sharedDeviceId == 0) {
        Trace(" GetDeviceInfo2 not called before OpenDeviceTcp");
        lib = 0;
      } else if (api_.OpenDeviceTcp == nullptr) {
        lib = 0;
      } else {
        lib = api_.OpenDeviceTcp(connectionMode_, sharedDeviceId, openExclusive_);
        if (lib == PRAVEL_LIB_OK)
          sharedDeviceId_ = sharedDeviceId;
      }
    } else {
      uint32_t handle = 0;
      lib = api_.OpenDevice(connectionMode_, static_cast<uint8_t>(index), openExclusive_, &handle);
      if (lib == PRAVEL_LIB_OK)
        deviceHandle_ = handle;
    }
    if (lib == PRAVEL_LIB_OK)
      return DBGDEV_OK;
    if (lib == PRAVEL_LIB_NOT_SUPPORTED) {
      Trace("Device not supported on current platform");
      return DBGDEV_E_PLATFORM;
    }
    Trace("Pravel device USB connection failure");
    return DBGDEV_E_CONNECTION;
  }
  uint32_t enumHandle = 0;
  api_.DrashelEnumGetDevice(static_cast<uint32_t>(index), &enumHandle);
  // Kept because DrashelCloseDevice needs this enumeration handle together with deviceHandle_.
  enumHandle_ = enumHandle;
  uint32_t handle = 0;
  // An exclusive request with no exclusive entry point falls through to the ordinary open.
  if (openExclusive_ && api_.DrashelOpenDeviceExclusive != nullptr) {
    if (api_.DrashelOpenDeviceExclusive(enumHandle_, &handle) != PRAVEL_LIB_OK) {
      Trace("Failed opening Pravel device in exclusive mode");
      return DBGDEV_E_CONNECTION;
    }
  } else if (api_.DrashelOpenDevice(enumHandle_, &handle) != PRAVEL_LIB_OK) {
    Trace("Pravel device USB connection failure");
    return DBGDEV_E_CONNECTION;
  }
  deviceHandle_ = handle;
  return DBGDEV_OK;
}

// Runs right after a successful open; it reads version and serial and sets maxTransferSize_ from
// the product id.
int DbgDev::_IdentifyOpenedProbe(int index) {
  int r = ReadVersion(&version_);
  if (r != DBGDEV_OK) {
    Trace("Pravel get version failure");
    return r;
  }
  r = ReadSerialNumber(index);
  if (r != DBGDEV_OK) {
    Trace("Pravel get serial num failure");
    return r;
  }
  // A probe above generation 2 that reports zero aux and JTAG versions has them filled in by
  // GetVersionEx.
  if (version_.generation > 2 && version_.auxVersion == 0 && version_.jtagVersion == 0) {
    r = GetVersionEx(&version_);
    if (r != DBGDEV_OK) {
      Trace("Pravel get Extended version failure");
      return r;
    }
  }
  const auto& ids = pravel_ids::ProbeFamilyIds;
  maxTransferSize_ = kSmallTransfer;
  bool secondGeneration = false;
  // The OR runs over the whole list; the flag is true if any listed product id matches.
  for (uint16_t pid : ids.secondGeneration)
    secondGeneration |= pid == version_.productId;
  if (version_.productId == ids.firstGeneration) {
    Trace("First generation Pravel probe detected");
  } else if (secondGeneration) {
    Trace("Second generation Pravel probe detected");
    if (SupportsDapAccess())
      maxTransferSize_ = kLargeTransfer;
  } else {
    Trace("Pravel probe of generation 3 or later detected");
    maxTransferSize_ = kLargeTransfer;
  }
  // A shared server reporting version 1 or lower forces small transfers whatever the probe family.
  if (_Shared() && _LoadU32(serverVersion_) <= 1)
    maxTransferSize_ = kSmallTransfer;
  return DBGDEV_OK;
}

// Checks run in order: firmware that is too old, then the shared-mode limit, then the outdated
// notice. For example, generation 1 with JTAG 10 is rejected, while JTAG 11 passes the first
// check.
int DbgDev::_CheckFirmware() {
  if (!opened_)
    return DBGDEV_E_CONNECTION;
  const int v = version_.generation;
  const int j = version_.jtagVersion;
  if (v == 1 && j <= 10) {
    Trace("The detected Quorra firmware version (V1.J%d) is too old for the PC software "
          "(V1.J%d min expected): use PravelUpgrade.exe",
          j, 11);
    return DBGDEV_E_FW_TOO_OLD;
  }
  // Shared firmware without access-port support gives FW_SHARED when more than one client is
  // attached or the count fails, and FW_OUTDATED for a single client.
  if (_Shared() && !SupportsAccessPorts()) {
    uint32_t clients = 0;
    int r = GetTcpClientCount(&clients, 0);
    if (r != DBGDEV_OK || clients > 1) {
      Trace("%d TCP clients: The detected Quorra firmware version (V%d.J%d) is too old to use "
            "several clients on shareable Pravel TCP (V2.J%d min expected): use "
            "PravelUpgrade.exe",
            static_cast<int>(clients), v, j, 28);
      return DBGDEV_E_FW_SHARED;
    }
    return DBGDEV_E_FW_OUTDATED;
  }
  if (IsFirmwareOutdated()) {
    Trace("The detected Quorra firmware version (V%d.J%d) is compatible with PC software but is "
          "not the most recent one",
          v, j);
    return DBGDEV_E_FW_OUTDATED;
  }
  return DBGDEV_OK;
}

// A probe that is already open is not reopened; only its firmware is checked again. The index is
// bounds-checked only outside shared mode, which opens by sharedDeviceId instead.
int DbgDev::OpenDevice(const char* driverDir, int index, uint32_t sharedDeviceId) {
  int r = LoadAndEnumerate(driverDir, nullptr, 0, 0);
  if (r != DBGDEV_OK)
    return r;
  if (!opened_) {
    if (!_Shared() && (index < 0 || static_cast<uint32_t>(index) >= probeCount_)) {
      Trace("Bad Pravel instance id (%d > %d)", index, static_cast<int>(probeCount_) - 1);
      return DBGDEV_E_CONNECTION;
    }
    r = _OpenByInterface(index, sharedDeviceId);
    if (r != DBGDEV_OK)
      return r;
    // Set before identification so that CloseDevice, which returns early unless opened_ is set,
    // really closes the probe when identification fails.
    opened_ = 1;
    r = _IdentifyOpenedProbe(index);
    if (r != DBGDEV_OK) {
      CloseDevice();
      return r;
    }
  }
  return _CheckFirmware();
}

// Closes through the interface that opened the probe, then resets every handle whatever the
// library returned. A library failure is only traced; DBGDEV_E_NO_DRIVER comes back only when the
// shared close entry point is missing.
int DbgDev::CloseDevice() {
  if (!opened_)
    return DBGDEV_OK;
  int result = DBGDEV_OK;
  uint32_t lib = PRAVEL_LIB_OK;
  if (!_CurrentInterface()) {
    if (enumHandle_ != 0 && api_.DrashelCloseDevice != nullptr) {
      lib = api_.DrashelCloseDevice(enumHandle_, deviceHandle_);
    }
  } else if (_Shared()) {
    if (sharedDeviceId_ != 0) {
      if (api_.CloseDeviceTcp == nullptr) {
        result = DBGDEV_E_NO_DRIVER;
      } else {
        lib = api_.CloseDeviceTcp(sharedDeviceId_, 0);
      }
      // Closing a shared device clears enumerated_, so the next LoadAndEnumerate enumerates again.
      enumerated_ = 0;
    }
  } else if (api_.CloseDevice != nullptr) {
    lib = api_.CloseDevice(deviceHandle_);
  }
  if (lib != PRAVEL_LIB_OK)
    Trace("Error closing USB communication");
  opened_ = 0;
  deviceHandle_ = 0;
  enumHandle_ = 0;
  sharedDeviceId_ = 0;
  return result;
}

int DbgDev::ReadSerialNumber(int index) {
  if (!_CurrentInterface()) {
    // The older interface has no description record the layer can read; the
    // probe is opened by index and its serial number stays unknown.
    serialNumber_[0] = '\0';
    return DBGDEV_OK;
  }
  uint8_t record[kProbeInfoSize] = {};
  // The serial offset must match the record layout; it switches along with the fallback to
  // GetDeviceInfo.
  size_t offset = kProbeInfo2SerialOffset;
  int r = GetDeviceInfo2(index, record, kProbeInfo2Size);
  if (r == DBGDEV_E_NOT_SUPPORTED) {
    offset = kProbeInfoSerialOffset;
    r = GetDeviceInfo(index, record, kProbeInfoSize);
  }
  // Copied even when r reports an error; the record starts zeroed, so a call that writes nothing
  // leaves an empty serial.
  _CopySerial(serialNumber_, record + offset);
  return r;
}

// Opens the first probe whose serial matches. With strict 0 and exactly one probe, that probe is
// opened anyway. An already opened instance returns SERIAL_NOT_FOUND without scanning.
int DbgDev::OpenPravel(const char* driverDir, const char* serialNumber, int strict) {
  if (serialNumber == nullptr) {
    Trace("NULL pointer for serialNumber in OpenPravel");
    return DBGDEV_E_BAD_ARGUMENT;
  }
  int r = LoadAndEnumerate(driverDir, nullptr, 0, 0);
  if (r != DBGDEV_OK)
    return r;
  if (opened_)
    return DBGDEV_E_SERIAL_NOT_FOUND;
  uint32_t lonelyId = 0;
  char lonelySerial[kProbeSerialSize + 1] = {};
  if (_CurrentInterface()) {
    for (uint32_t i = 0; i < probeCount_; ++i) {
      uint8_t record[kProbeInfoSize] = {};
      size_t offset = kProbeInfo2SerialOffset;
      if (api_.GetDeviceInfo2 != nullptr) {
        r = GetDeviceInfo2(static_cast<int>(i), record, kProbeInfo2Size);
      } else {
        offset = kProbeInfoSerialOffset;
        r = GetDeviceInfo(static_cast<int>(i), record, kProbeInfoSize);
      }
      if (r != DBGDEV_OK)
        return r;
      // In shared mode the record's leading 32-bit value is the device id that OpenDeviceTcp
      // needs.
      uint32_t deviceId = _Shared() ? _LoadU32(record) : 0;
      if (_SerialEquals(record + offset, serialNumber)) {
        return OpenDevice(driverDir, static_cast<int>(i), deviceId);
      }
      // Only index 0 is remembered, since the fallback below applies only when probeCount_ is 1.
      if (i == 0) {
        lonelyId = deviceId;
        _CopySerial(lonelySerial, record + offset);
      }
    }
  }
  // On the older interface the scan is skipped, so with one probe and strict 0 the fallback opens
  // index 0 with an empty serial and id 0.
  if (strict == 0 && probeCount_ == 1) {
    Trace("Pravel serial number (%s) not found; opening the (lonely) connected Pravel (SN=%s)",
          serialNumber, lonelySerial);
    return OpenDevice(driverDir, 0, lonelyId);
  }
  Trace("Pravel serial number (%s) not found; can not open.", serialNumber);
  return DBGDEV_E_SERIAL_NOT_FOUND;
}

// *count is zeroed before the support checks, so every failure except a null pointer reports 0.
// clientId 0 selects the currently opened shared device.
int DbgDev::GetTcpClientCount(uint32_t* count, uint32_t clientId) {
  if (count == nullptr)
    return DBGDEV_E_BAD_ARGUMENT;
  *count = 0;
  uint32_t id = clientId != 0 ? clientId : sharedDeviceId_;
  if (!_Shared() || api_.GetNumOfDeviceClientsTcp == nullptr)
    return DBGDEV_E_NOT_SUPPORTED;
  if (id == 0)
    return DBGDEV_E_NO_PROBE;
  *count = api_.GetNumOfDeviceClientsTcp(id);
  return DBGDEV_OK;
}

void DbgDev::SetOpenExclusive(int flag) {
  // Normalised to 0 or 1 and read by the next open; a probe that is already open is not affected.
  openExclusive_ = flag ? 1 : 0;
}

int DbgDev::GetSerialNumber(char* buffer, size_t size) const {
  if (buffer == nullptr)
    return DBGDEV_E_BAD_ARGUMENT;
  // Copies min(size, kProbeSerialSize) bytes; for example, size 8 copies 8 bytes.
  size_t n = size < kProbeSerialSize ? size : kProbeSerialSize;
  memcpy(buffer, serialNumber_, n);
  return DBGDEV_OK;
}

// Builds "@host:port" for ReenumerateTcp; nothing is stored unless host, address and option all
// fit. A null host or port becomes empty, and a null option becomes "-a".
int DbgDev::SetTcpServer(const char* host, const char* port, const char* option) {
  constexpr size_t kMaxHost = 43;
  if (host != nullptr && strnlen(host, kMaxHost + 1) > kMaxHost)
    return DBGDEV_E_BAD_ARGUMENT;
  char address[kServerTextSize];
  int n = snprintf(address, sizeof address, "@%s:%s", host ? host : "", port ? port : "");
  // snprintf returns the length it wanted to write, so n >= size means the address was cut and is
  // rejected.
  if (n < 0 || static_cast<size_t>(n) >= sizeof address)
    return DBGDEV_E_BAD_ARGUMENT;
  const char* opt = option != nullptr ? option : "-a";
  if (strnlen(opt, kServerTextSize) >= kServerTextSize)
    return DBGDEV_E_BAD_ARGUMENT;
  // n + 1 bytes also copy the terminator.
  memcpy(serverAddress_, address, static_cast<size_t>(n) + 1);
  snprintf(serverOption_, sizeof serverOption_, "%s", opt);
  return DBGDEV_OK;
}
