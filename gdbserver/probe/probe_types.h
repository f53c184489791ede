// Records and result codes of the Pravel probe layer.
//
// The layer speaks to the probe maker's driver library through 43-byte
// request records and reports every outcome as a small positive result code.
// The register blocks defined here are what the probe answers to its
// whole-block register reads; the register modules build on them.
#pragma once

#include <cstddef>
#include <cstdint>

// ------------------------------------------------------------ result codes
// Every DbgDev and DbgDevAccess operation answers one of these (0 success).
enum DbgDevResult : int {
  DBGDEV_OK = 0,
  DBGDEV_E_CONNECTION = 1,        // open refused, probe not open, shared mode without id
  DBGDEV_E_NO_DRIVER = 2,         // driver library missing or incomplete, or gate closed
  DBGDEV_E_USB = 3,               // the library could not carry the record
  DBGDEV_E_NO_TARGET = 4,         // probe status 5, 9 or 30; dual-AP recovery failed
  DBGDEV_E_NO_COMPARATOR = 5,     // no free FPB comparator
  DBGDEV_E_BP_ADDRESS = 6,        // address not allowed for the kind, or bp not found
  DBGDEV_E_JTAG_CHAIN = 7,        // probe status 4
  DBGDEV_E_FW_TOO_OLD = 14,       // firmware too old for this software
  DBGDEV_E_FW_OUTDATED = 15,      // firmware usable but not the most recent
  DBGDEV_E_RESET_NOT_SEEN = 16,   // system reset not detected in time
  DBGDEV_E_HELD_IN_RESET = 17,    // target held under reset
  DBGDEV_E_NOT_HALTED = 18,       // target not halted after halt or reset
  DBGDEV_E_UNEXPECTED = 19,       // unexpected probe status or answer
  DBGDEV_E_BAD_ARGUMENT = 20,     // absent buffer, out of range, misaligned; status 29
  DBGDEV_E_NOT_SUPPORTED = 21,    // firmware, library interface or mode lacks it; status 67
  DBGDEV_E_MODE_REFUSED = 23,     // probe mode change refused
  DBGDEV_E_NO_INFO = 24,          // probe description record not obtained
  DBGDEV_E_SERIAL_NOT_FOUND = 25, // no probe with that serial number, or already open
  DBGDEV_E_NO_PROBE = 26,         // no probe found, or the probe is not open
  DBGDEV_E_PLATFORM = 27,         // probe not supported on this platform
  DBGDEV_E_PERMISSION = 28,       // no permission to enumerate probes
  DBGDEV_E_ENUMERATION = 29,      // probe enumeration failed
  DBGDEV_E_AP_IN_USE = 30,        // probe status 27
  DBGDEV_E_TRACE_OWNER = 31,      // probe status 28
  DBGDEV_E_AP_FAULT = 32,         // probe status 17, 24, 25, 26
  DBGDEV_E_TCP_ID = 33,           // probe status 48, 49
  DBGDEV_E_FW_SHARED = 34,        // firmware too old for several clients of a shared probe
  DBGDEV_E_SETTINGS_CHANGED = 35, // probe status 64
  DBGDEV_E_CLOCK_CHANGED = 36,    // clock applied differs from the clock requested
  DBGDEV_E_RESOURCE_OWNED = 37,   // shared command refused: resource of another client
};

// Connection modes of a DbgDev.
enum : int {
  DBGDEV_MODE_USB = 0,
  DBGDEV_MODE_SHARED = 2,
};

// ------------------------------------------------------------ request record

// Data-phase directions of a request record.
enum : uint8_t {
  PROBE_DIR_OUT = 0,      // host to probe
  PROBE_DIR_IN = 1,       // probe to host
  PROBE_DIR_TRACE_IN = 3, // raw trace bytes
};

inline constexpr size_t kProbeCdbSize = 16;
// The probe answers every command with 14 bytes of sense data.
inline constexpr uint8_t kProbeSenseLength = 14;

#pragma pack(push, 1)
// One command to the probe. On a 32-bit build this is the driver's 43-byte
// record exactly; on a 64-bit build only the host pointer widens, so every
// field keeps its offset up to it and moves by the pointer's extra bytes
// behind it.
struct ProbeRequest {
  uint8_t cdbLength;          // 10, 16 for F2 59/5A/5B, 0 for the trace-data read
  uint8_t cdb[kProbeCdbSize]; // class, sub-command, arguments (little-endian)
  uint8_t direction;          // PROBE_DIR_*
  void* data;                 // host buffer of the data phase
  uint32_t dataLength;        // bytes in the data phase
  uint8_t senseLength;        // always kProbeSenseLength
  uint8_t reserved[16];
};
#pragma pack(pop)
static_assert(offsetof(ProbeRequest, cdb) == 1);
static_assert(offsetof(ProbeRequest, direction) == 17);
static_assert(offsetof(ProbeRequest, data) == 18);
static_assert(offsetof(ProbeRequest, dataLength) == 18 + sizeof(void*));
static_assert(offsetof(ProbeRequest, senseLength) == 22 + sizeof(void*));
static_assert(sizeof(ProbeRequest) == 39 + sizeof(void*));
static_assert(sizeof(void*) != 4 || sizeof(ProbeRequest) == 43);

// ------------------------------------------------------------ probe version

// Version of the open probe, as the version commands F1 80 and FB 80 give it.
struct ProbeVersion {
  uint8_t generation;  // probe generation V (1 to 4)
  uint8_t auxVersion;  // auxiliary firmware version (SWIM / mass storage / bridge)
  uint8_t jtagVersion; // debug firmware version J
  uint8_t version3;    // printed after M from generation 3 on
  uint8_t version4;    // printed after B from generation 3 on
  uint8_t version5;    // tested by SupportsPowerSynchro
  uint8_t reserved[2]; // not written by the version queries
  uint16_t vendorId;   // USB vendor id
  uint16_t productId;  // USB product id
};
static_assert(sizeof(ProbeVersion) == 12);
static_assert(offsetof(ProbeVersion, vendorId) == 8);

// Sizes of the driver's probe description records and where their serial
// number text lies. The text fills its 32-character field and need not end
// in NUL.
inline constexpr uint32_t kProbeInfo2Size = 75;
inline constexpr uint32_t kProbeInfoSize = 297;
inline constexpr size_t kProbeInfo2SerialOffset = 4;
inline constexpr size_t kProbeInfoSerialOffset = 260;
inline constexpr size_t kProbeSerialSize = 32;

// ------------------------------------------------------------ register blocks

// Core registers as one whole-block read delivers them: 23 little-endian
// words. 0-12 R0-R12, 13 SP, 14 LR, 15 APSR view (xPSR & 0xF8000000),
// 16 IPSR view (xPSR & 0x1FF), 17 EPSR view (xPSR & 0x0700FC00), 18 MSP,
// 19 PSP, 20 xPSR, 21 PC, 22 PRIMASK/BASEPRI/FAULTMASK/CONTROL bytes.
struct CoreRegisterBlock {
  uint32_t word[23];
};
static_assert(sizeof(CoreRegisterBlock) == 92);

// Floating-point registers: words 0-31 S0-S31, word 32 FPSCR.
struct FpuRegisterBlock {
  uint32_t word[33];
};
static_assert(sizeof(FpuRegisterBlock) == 132);

// ------------------------------------------------------------ other records

// Optional per-transfer access option. No caller of this system passes one;
// only bits 8-31 of `word` reach the probe.
struct AccessOption {
  uint32_t mode;
  uint32_t word;
};

// Trace/UART parameter sets of the probe (F2 57).
inline constexpr uint32_t kUartMaxParamSets = 2;
struct UartParamSets {
  uint32_t leading;
  uint32_t count; // at most kUartMaxParamSets
  uint32_t set[kUartMaxParamSets][3];
};

// How far a memory write that failed got, one probe record after the
// other: the bytes from its start whose records the probe answered done,
// and whether the record after them may have reached the target all the
// same (its answer, or the answer of its status read, was lost).
struct WriteProgress {
  uint32_t done = 0;
  bool unsure = false;
};

// A software breakpoint: the halfword that the breakpoint instruction replaced.
struct SoftwareBreakpoint {
  uint32_t address;
  uint16_t savedHalfword;
};

// One FPB comparator as the layer tracks it.
struct FpbSlot {
  uint32_t address;
  uint32_t secondAddress; // FPB revision 1, state 2: the other halfword
  uint8_t state;          // 0 free, 1 one breakpoint, 2 both halfwords of a word
};
inline constexpr size_t kFpbMaxSlots = 10;

// Breakpoint kinds.
enum : int {
  DBGDEV_BP_BY_ADDRESS = 0,
  DBGDEV_BP_HARDWARE = 1,
  DBGDEV_BP_SOFTWARE = 2,
};

// Core states of GetCoreStatus.
enum : uint32_t {
  DBGDEV_CORE_RUNNING = 0,
  DBGDEV_CORE_HALTED = 1,
  DBGDEV_CORE_LOCKUP = 2,
  DBGDEV_CORE_SLEEPING = 3,
  DBGDEV_CORE_RESET = 4,
};

// Clock interfaces of the clock operations.
enum : int {
  DBGDEV_COM_SWD = 0,
  DBGDEV_COM_JTAG = 1,
};
inline constexpr size_t kComFreqListSize = 10;
