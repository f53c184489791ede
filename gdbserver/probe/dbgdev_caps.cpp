// DbgDev: firmware capabilities, trace reception, target voltage, reset
// line, target power, UART parameters, LED and access-port commands.
#include <cstring>

#include "dbgdev.h"

namespace {

// Trace buffer defaults of probes without the trace information command.
constexpr uint32_t kTraceFirstDefault = 10;
// These are the defaults without the information command; only generation 3 with J 8 gets
// kTraceSizeGen3J8 instead.
constexpr uint32_t kTraceSizeDefault = 2048;
constexpr uint32_t kTraceSizeGen3J8 = 20480;

} // namespace

// ---------------------------------------------------------------- capabilities
// V is the probe generation, J the debug firmware version. Each generation
// restarted its J numbering, so a threshold is given per generation.

bool DbgDev::SupportsFpuAndRwStatus() const {
  const int v = version_.generation, j = version_.jtagVersion;
  // Generation 1 never supports this, generation 2 does from J15, and generation 3 or later always
  // does.
  return v >= 2 && (v != 2 || j >= 15);
}
bool DbgDev::IsGeneration3OrLater() const {
  return version_.generation > 2;
}
bool DbgDev::SupportsAccessPorts() const {
  const int v = version_.generation, j = version_.jtagVersion;
  // Every generation but 1 supports this, and generation 2 needs J28 or later.
  return v != 1 && (v != 2 || j >= 28);
}
bool DbgDev::SupportsTraceAndPower() const {
  const int v = version_.generation, j = version_.jtagVersion;
  return v != 1 && (v != 2 || j >= 13);
}
bool DbgDev::SupportsSwdClockSelect() const {
  return version_.generation == 2 && version_.jtagVersion >= 22;
}
bool DbgDev::SupportsJtagClockSelect() const {
  return version_.generation == 2 && version_.jtagVersion >= 24;
}
bool DbgDev::SupportsDapAccess() const {
  const int v = version_.generation, j = version_.jtagVersion;
  return v != 1 && (v != 2 || j >= 24);
}
bool DbgDev::Supports16BitAccess() const {
  const int v = version_.generation, j = version_.jtagVersion;
  return v != 1 && (v != 2 || j >= 26);
}
bool DbgDev::SupportsRwMisc() const {
  const int v = version_.generation, j = version_.jtagVersion;
  // Each term applies only to its own generation. For example, V3.J1 fails the third term, while
  // V4.J0 passes because no generation-4 threshold applies.
  return v != 1 && (v != 2 || j >= 32) && (v != 3 || j >= 2);
}
bool DbgDev::SupportsTargetPower() const {
  const int v = version_.generation, j = version_.jtagVersion;
  return v != 1 && (v != 2 || j >= 34) && (v != 3 || j >= 4);
}
bool DbgDev::SupportsCommand55(bool extended) const {
  const int v = version_.generation, j = version_.jtagVersion;
  // extended raises the thresholds: generation 2 from J35 to J39, and generation 3 from J5 to J9.
  const int j2 = extended ? 39 : 35, j3 = extended ? 9 : 5;
  return v != 1 && (v != 2 || j >= j2) && (v != 3 || j >= j3);
}
bool DbgDev::SupportsUartParam() const {
  const int v = version_.generation, j = version_.jtagVersion;
  return v != 1 && (v != 2 || j >= 38) && (v != 3 || j >= 8);
}
bool DbgDev::SupportsTraceInfo() const {
  const int v = version_.generation, j = version_.jtagVersion;
  return v != 1 && (v != 2 || j >= 39) && (v != 3 || j >= 9);
}
bool DbgDev::SupportsSwdMultidrop() const {
  const int v = version_.generation, j = version_.jtagVersion;
  return v != 1 && (v != 2 || j >= 42) && (v != 3 || j >= 12) && (v != 4 || j >= 2);
}
bool DbgDev::SupportsExtendedRegisters() const {
  const int v = version_.generation, j = version_.jtagVersion;
  return v != 1 && (v != 2 || j >= 43) && (v != 3 || j >= 13) && (v != 4 || j >= 3);
}
bool DbgDev::SupportsPowerSynchro() const {
  // This needs generation 4 or later and a nonzero version5; no J threshold applies.
  return version_.generation >= 4 && version_.version5 != 0;
}
bool DbgDev::IsFirmwareOutdated() const {
  const int v = version_.generation, j = version_.jtagVersion;
  // Outdated means at or below the listed J of its generation, so V2.J41 is outdated and V2.J42 is
  // not. A generation above 4 is never outdated.
  return (v == 1 && j <= 12) || (v == 2 && j <= 41) || (v == 3 && j <= 11) || (v == 4 && j <= 1);
}
int DbgDev::GetProbeGeneration() const {
  const int v = version_.generation;
  // Any generation other than 1, 2 or 3 is reported as 4, including 0 and 5 or more.
  return (v == 1 || v == 2 || v == 3) ? v : 4;
}

// It always returns DBGDEV_E_NOT_SUPPORTED after tracing, so callers return its result directly.
int DbgDev::_FirmwareLacks(const char* maker, const char* feature) {
  Trace("The detected %s firmware version (V%d.J%d) does not support %s", maker,
        version_.generation, version_.jtagVersion, feature);
  return DBGDEV_E_NOT_SUPPORTED;
}

// ---------------------------------------------------------------- voltage, reset, power

int DbgDev::GetTargetVoltage(float* volts) {
  if (!SupportsTraceAndPower())
    return DBGDEV_E_NOT_SUPPORTED;
  uint8_t a[8] = {};
  int r = _Exchange(Cdb(0xF7, 0x00), PROBE_DIR_IN, a, sizeof a, false);
  if (r != DBGDEV_OK)
    return r;
  // a1 is scaled by a0, so a0 = 1000 and a1 = 1375 give 2 × 1.2 × 1375 / 1000 = 3.3 V. An a0 of 0
  // leaves *volts unchanged but still reports success, and InitMode relies on that by passing in
  // the last known voltage.
  uint32_t a0 = _LoadU32(a), a1 = _LoadU32(a + 4);
  // The probe reports the target supply against its internal 1.2 V
  // reference, halved by a divider.
  if (volts != nullptr && a0 != 0)
    *volts = static_cast<float>(2.0 * 1.2 * a1 / a0);
  return DBGDEV_OK;
}

int DbgDev::TargetHardReset(int state) {
  // Only probe modes 1 and 2 accept the command. ConnectTarget sends state 0 where it asserts the
  // line and 1 to release it.
  if (!SupportsTraceAndPower() || (probeMode_ != 1 && probeMode_ != 2)) {
    return DBGDEV_E_NOT_SUPPORTED;
  }
  if (state < 0 || state > 2) {
    Trace("Unexpected parameter (%d) in TargetHardReset", state);
    return DBGDEV_E_BAD_ARGUMENT;
  }
  return _Command(Cdb(0xF2, 0x3C).Put8(3, static_cast<uint32_t>(state)));
}

int DbgDev::DriveTargetPwr(int on) {
  // Unlike TargetHardReset, this checks first that a probe is open, and it refuses probe mode 0.
  if (!opened_)
    return DBGDEV_E_NO_PROBE;
  if (!SupportsTargetPower() || probeMode_ == 0)
    return DBGDEV_E_NOT_SUPPORTED;
  if (on != 0 && on != 1) {
    Trace("Unexpected parameter (%d) in DriveTargetPwr", on);
    return DBGDEV_E_BAD_ARGUMENT;
  }
  return _Command(Cdb(0xFD, static_cast<uint8_t>(on)));
}

// ---------------------------------------------------------------- trace

int DbgDev::StartTraceRx(uint32_t baudRate, uint16_t bufferSize) {
  if (!SupportsTraceAndPower())
    return DBGDEV_E_NOT_SUPPORTED;
  // bufferSize goes at byte 3 and baudRate at byte 5 of the command block.
  return _Command(Cdb(0xF2, 0x40).Put16(3, bufferSize).Put32(5, baudRate));
}

int DbgDev::StopTraceRx() {
  if (!SupportsTraceAndPower())
    return DBGDEV_E_NOT_SUPPORTED;
  return _Command(Cdb(0xF2, 0x41));
}

int DbgDev::GetTraceByteCount(uint16_t* count) {
  if (!SupportsTraceAndPower())
    return DBGDEV_E_NOT_SUPPORTED;
  if (count == nullptr)
    return DBGDEV_E_BAD_ARGUMENT;
  uint8_t a[2] = {};
  int r = _Exchange(Cdb(0xF2, 0x42), PROBE_DIR_IN, a, sizeof a, false);
  if (r == DBGDEV_OK)
    *count = _LoadU16(a);
  return r;
}

int DbgDev::ReadTraceBytes(uint8_t* buffer, uint16_t count) {
  if (!SupportsTraceAndPower())
    return DBGDEV_E_NOT_SUPPORTED;
  if (buffer == nullptr)
    return DBGDEV_E_BAD_ARGUMENT;
  Cdb cdb(0, 0);
  cdb.length = 0;
  // The command block is given zero length, so the trace-direction read carries no command bytes
  // and asks for exactly count bytes.
  return _Exchange(cdb, PROBE_DIR_TRACE_IN, buffer, count, false);
}

int DbgDev::GetTraceBufferInfo(uint32_t* first, uint32_t* size) {
  if (first == nullptr || size == nullptr)
    return DBGDEV_E_BAD_ARGUMENT;
  if (!SupportsTraceAndPower())
    return DBGDEV_E_NOT_SUPPORTED;
  *first = kTraceFirstDefault;
  *size = (version_.generation == 3 && version_.jtagVersion == 8) ? kTraceSizeGen3J8
                                                                  : kTraceSizeDefault;
  // Without the information command the defaults written above are the answer. With it, a failed
  // exchange returns its error but still leaves the defaults in *first and *size.
  if (!SupportsTraceInfo())
    return DBGDEV_OK;
  uint8_t a[48] = {};
  int r = _Exchange(Cdb(0xF2, 0x58), PROBE_DIR_IN, a, sizeof a, true);
  if (r == DBGDEV_OK) {
    *first = a[2];
    *size = _LoadU32(a + 4);
  }
  return r;
}

// ---------------------------------------------------------------- UART, LED, APs

int DbgDev::GetUartParam(uint32_t flags, UartParamSets* sets) {
  if (!SupportsUartParam())
    return DBGDEV_E_NOT_SUPPORTED;
  if (flags != 0 || sets == nullptr)
    return DBGDEV_E_BAD_ARGUMENT;
  uint8_t a[36] = {};
  int r = _Exchange(Cdb(0xF2, 0x57).Put8(3, 0), PROBE_DIR_IN, a, sizeof a, true);
  if (r != DBGDEV_OK)
    return r;
  uint32_t count = _LoadU32(a + 8);
  // The count is validated before anything is written, so sets stays untouched on this error. On
  // success every row up to kUartMaxParamSets is copied whatever the count is.
  if (count > kUartMaxParamSets) {
    Trace("Unexpected answer from probe in GetUartParam (%d>%d datasets)", static_cast<int>(count),
          static_cast<int>(kUartMaxParamSets));
    return DBGDEV_E_UNEXPECTED;
  }
  sets->leading = _LoadU32(a + 4);
  sets->count = count;
  for (uint32_t i = 0; i < kUartMaxParamSets; ++i) {
    for (uint32_t k = 0; k < 3; ++k)
      sets->set[i][k] = _LoadU32(a + 12 + 12 * i + 4 * k);
  }
  return DBGDEV_OK;
}

int DbgDev::BlinkLed(uint8_t byte, uint16_t value) {
  if (!SupportsAccessPorts())
    return DBGDEV_E_NOT_SUPPORTED;
  return _Command(Cdb(0xF2, 0x49).Put8(3, byte).Put16(5, value));
}

int DbgDev::InitAccessPoint(int ap, int mode, uint32_t word) {
  if (!SupportsAccessPorts())
    return DBGDEV_E_NOT_SUPPORTED;
  if (mode < 0 || mode > 2)
    return DBGDEV_E_BAD_ARGUMENT;
  return _Command(Cdb(0xF2, 0x4B)
                      .Put8(3, static_cast<uint32_t>(ap))
                      .Put8(4, static_cast<uint32_t>(mode))
                      .Put32(5, word));
}

int DbgDev::CloseAccessPoint(int ap) {
  if (!SupportsAccessPorts())
    return DBGDEV_E_NOT_SUPPORTED;
  return _Command(Cdb(0xF2, 0x4C).Put8(3, static_cast<uint32_t>(ap)));
}

int DbgDev::SelectMcoOutput(int kind) {
  if (!opened_)
    return DBGDEV_E_NO_PROBE;
  if (!Supports16BitAccess()) {
    return _FirmwareLacks("Pravel", "the MCO output selection. Default output (HSE) kept or no MCO "
                                    "feature.");
  }
  if (kind < 0 || kind > 4) {
    Trace("Wrong parameter (%d) in DbgDev::SelectMcoOutput.", kind);
    return DBGDEV_E_BAD_ARGUMENT;
  }
  // Kind 4 becomes 2 before generation 3, e.g. kind 4 on a generation 2 probe sends 2.
  uint8_t k = static_cast<uint8_t>(kind == 4 && !IsGeneration3OrLater() ? 2 : kind);
  return _Command(Cdb(0xFA, k));
}

int DbgDev::PowerSynchro(uint32_t word, uint8_t byte7, const AccessOption* option, uint8_t byte11,
                         uint32_t* out4, uint32_t* out8, uint32_t* out12) {
  if (!SupportsPowerSynchro())
    return DBGDEV_E_NOT_SUPPORTED;
  if (out4 == nullptr || out8 == nullptr || out12 == nullptr) {
    Trace("NULL pointer in PowerSynchro");
    return DBGDEV_E_BAD_ARGUMENT;
  }
  uint32_t w = option != nullptr ? option->word : 0;
  Cdb cdb(0xF2, 0x59);
  cdb.length = 16;
  // Only the upper three bytes of option->word are sent, at bytes 8 to 10, and its low byte is
  // dropped; a null option sends zeros there.
  cdb.Put32(3, word).Put8(7, byte7).Put8(8, w >> 8).Put8(9, w >> 16).Put8(10, w >> 24);
  cdb.Put8(11, byte11);
  uint8_t a[16] = {};
  int r = _Exchange(cdb, PROBE_DIR_IN, a, sizeof a, true);
  if (r == DBGDEV_OK) {
    *out4 = _LoadU32(a + 4);
    *out8 = _LoadU32(a + 8);
    *out12 = _LoadU32(a + 12);
  }
  return r;
}

int DbgDev::SwdMultidropGetTargetList(const uint16_t* request, uint16_t count, uint16_t* list,
                                      uint16_t* found, int retries) {
  if (!SupportsSwdMultidrop())
    return DBGDEV_E_NOT_SUPPORTED;
  if (request == nullptr || list == nullptr || found == nullptr) {
    Trace("NULL pointer in SwdMultidropGetTargetList");
    return DBGDEV_E_BAD_ARGUMENT;
  }
  *found = 0;
  if (count == 0)
    return DBGDEV_OK;
  // Each entry goes out as a 32-bit word.
  std::vector<uint8_t> out(size_t(4) * count, 0);
  for (uint16_t i = 0; i < count; ++i) {
    // Each id is stored low byte first with the upper two bytes zero, e.g. 0x1234 goes out as 34
    // 12 00 00.
    out[4 * i] = static_cast<uint8_t>(request[i]);
    out[4 * i + 1] = static_cast<uint8_t>(request[i] >> 8);
  }
  Cdb send(0xF2, 0x5A);
  send.length = 16;
  send.Put16(3, count);
  int r;
  int attempt = 0;
  do {
    r = _Exchange(send, PROBE_DIR_OUT, out.data(), static_cast<uint32_t>(out.size()), false);
  } while (r == DBGDEV_E_RESOURCE_OWNED && ++attempt < retries);
  if (r != DBGDEV_OK)
    return r;
  // The answer starts with a 4-byte head whose count sits at offset 2, followed by one 16-bit id
  // per entry.
  std::vector<uint8_t> in(size_t(2) * count + 4, 0);
  Cdb read(0xF2, 0x5B);
  read.length = 16;
  read.Put16(3, count);
  r = _Exchange(read, PROBE_DIR_IN, in.data(), static_cast<uint32_t>(in.size()), true);
  if (r != DBGDEV_OK)
    return r;
  uint16_t n = _LoadU16(in.data() + 2);
  // The reported count is clipped to the requested one, so list, sized for count entries, is never
  // written past that size.
  if (n > count)
    n = count;
  for (uint16_t i = 0; i < n; ++i)
    list[i] = _LoadU16(in.data() + 4 + 2 * i);
  *found = n;
  return DBGDEV_OK;
}
