// Entry points of the probe maker's driver library PravelUSBDriver, as the
// probe layer binds them by name at run time. The current interface has the
// Pravel_ names (USB and, through the probe server, shared probes); the
// older interface has the Drashel_ names and knows USB probes only.
//
// Every entry point answers 1 for success unless its comment says otherwise.
// Handles and shared device ids are 32-bit values.
#pragma once

#include <cstdint>

#include "probe_types.h"

#if defined(_WIN32)
#define PRAVEL_CALL __stdcall
#else
#define PRAVEL_CALL
#endif

extern "C" {

// Interface version of the library (optional entry point).
typedef uint32_t(PRAVEL_CALL* Pravel_GetLibApiVer_t)(void);
// 4181 (0x1055): no permission.
typedef uint32_t(PRAVEL_CALL* Pravel_Reenumerate_t)(int mode, uint8_t flags);
// As Pravel_Reenumerate; 8193 and 8194 are failures of the probe server.
typedef uint32_t(PRAVEL_CALL* Pravel_ReenumerateTcp_t)(int mode, uint8_t flags,
                                                       const char* serverAddress,
                                                       const char* serverOption);
// Number of probes found by the last enumeration.
typedef uint32_t(PRAVEL_CALL* Pravel_GetNbDevices_t)(int mode);
// Fills the 16-byte server version record (optional entry point).
typedef uint32_t(PRAVEL_CALL* Pravel_GetServerVersion_t)(void* record);
// Fills a 297-byte ProbeInfo record.
typedef uint32_t(PRAVEL_CALL* Pravel_GetDeviceInfo_t)(int mode, uint8_t index, void* info,
                                                      uint32_t size);
// Fills a 75-byte ProbeInfo2 record; 4178 (0x1052) also counts as success.
typedef uint32_t(PRAVEL_CALL* Pravel_GetDeviceInfo2_t)(int mode, uint8_t index, void* info,
                                                       uint32_t size);
// 4180 (0x1054): probe not supported on this platform.
typedef uint32_t(PRAVEL_CALL* Pravel_OpenDevice_t)(int mode, uint8_t index, uint8_t exclusive,
                                                   uint32_t* deviceHandle);
typedef uint32_t(PRAVEL_CALL* Pravel_OpenDeviceTcp_t)(int mode, uint32_t sharedDeviceId,
                                                      uint8_t exclusive);
typedef uint32_t(PRAVEL_CALL* Pravel_CloseDevice_t)(uint32_t deviceHandle);
typedef uint32_t(PRAVEL_CALL* Pravel_CloseDeviceTcp_t)(uint32_t sharedDeviceId, uint32_t zero);
// 8196 (0x2004): the resource belongs to another client of a shared probe.
typedef uint32_t(PRAVEL_CALL* Pravel_SendCommand_t)(uint32_t deviceHandle, ProbeRequest* request,
                                                    uint32_t timeoutMs);
typedef uint32_t(PRAVEL_CALL* Pravel_SendCommandTcp_t)(uint32_t sharedDeviceId,
                                                       ProbeRequest* request, uint32_t timeoutMs);
// Number of clients sharing the probe.
typedef uint32_t(PRAVEL_CALL* Pravel_GetNumOfDeviceClientsTcp_t)(uint32_t sharedDeviceId);

typedef uint32_t(PRAVEL_CALL* Drashel_Enum_Reenumerate_t)(void);
typedef uint32_t(PRAVEL_CALL* Drashel_Enum_GetNbDevices_t)(void);
typedef uint32_t(PRAVEL_CALL* Drashel_Enum_GetDevice_t)(uint32_t index, uint32_t* enumHandle);
// Bound with the others but never called.
typedef uint32_t(PRAVEL_CALL* Drashel_GetDeviceInfo_t)(void);
typedef uint32_t(PRAVEL_CALL* Drashel_OpenDevice_t)(uint32_t enumHandle, uint32_t* deviceHandle);
typedef uint32_t(PRAVEL_CALL* Drashel_OpenDeviceExclusive_t)(uint32_t enumHandle,
                                                             uint32_t* deviceHandle);
typedef uint32_t(PRAVEL_CALL* Drashel_CloseDevice_t)(uint32_t enumHandle, uint32_t deviceHandle);
typedef uint32_t(PRAVEL_CALL* Drashel_SendCommand_t)(uint32_t enumHandle, uint32_t deviceHandle,
                                                     ProbeRequest* request, uint32_t timeoutMs);

} // extern "C"

// Library results the layer tells apart.
enum : uint32_t {
  PRAVEL_LIB_OK = 1,
  PRAVEL_LIB_INFO_PARTIAL = 0x1052,   // GetDeviceInfo2: still a success
  PRAVEL_LIB_NOT_SUPPORTED = 0x1054,  // OpenDevice: platform
  PRAVEL_LIB_NO_PERMISSION = 0x1055,  // Reenumerate
  PRAVEL_LIB_SERVER_ERROR_1 = 0x2001, // ReenumerateTcp
  PRAVEL_LIB_SERVER_ERROR_2 = 0x2002, // ReenumerateTcp
  PRAVEL_LIB_RESOURCE_OWNED = 0x2004, // SendCommandTcp
  // Send results of a record the link failed. The first two tell that the
  // probe never got the record; the last that the probe got and did it and
  // only its answer was lost. Any other failure may be either.
  PRAVEL_LIB_NOT_SENT = 0x1005,    // the transfer failed before the probe took the record
  PRAVEL_LIB_BAD_RECORD = 0x1006,  // the record was refused as malformed, nothing sent
  PRAVEL_LIB_ANSWER_LOST = 0x1007, // the probe took the record; its answer did not come back
};

// The bound entry points; null where the library lacks one.
struct PravelDriverApi {
  Pravel_GetLibApiVer_t GetLibApiVer;
  Pravel_Reenumerate_t Reenumerate;
  Pravel_GetNbDevices_t GetNbDevices;
  Pravel_GetDeviceInfo_t GetDeviceInfo;
  Pravel_GetDeviceInfo2_t GetDeviceInfo2;
  Pravel_OpenDevice_t OpenDevice;
  Pravel_CloseDevice_t CloseDevice;
  Pravel_SendCommand_t SendCommand;
  Pravel_ReenumerateTcp_t ReenumerateTcp;
  Pravel_OpenDeviceTcp_t OpenDeviceTcp;
  Pravel_CloseDeviceTcp_t CloseDeviceTcp;
  Pravel_SendCommandTcp_t SendCommandTcp;
  Pravel_GetNumOfDeviceClientsTcp_t GetNumOfDeviceClientsTcp;
  Pravel_GetServerVersion_t GetServerVersion;

  Drashel_Enum_Reenumerate_t DrashelEnumReenumerate;
  Drashel_Enum_GetNbDevices_t DrashelEnumGetNbDevices;
  Drashel_Enum_GetDevice_t DrashelEnumGetDevice;
  Drashel_GetDeviceInfo_t DrashelGetDeviceInfo;
  Drashel_OpenDevice_t DrashelOpenDevice;
  Drashel_OpenDeviceExclusive_t DrashelOpenDeviceExclusive;
  Drashel_CloseDevice_t DrashelCloseDevice;
  Drashel_SendCommand_t DrashelSendCommand;
};
