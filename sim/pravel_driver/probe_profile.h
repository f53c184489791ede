// Description of one simulated Pravel probe, read from a probe profile file
// ("*.probe"): identity, firmware versions, USB ids, clocks, target voltage,
// the chip it is wired to, and fault knobs. Every key has a default; the
// defaults mirror gdbserver/probe/pravel_ids.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class EnumerateFault { None, Permission, Fail };
enum class OpenFault { None, Refuse, Unsupported };
// How the chip's time passes: a fixed run quantum before each probe request
// (deterministic: the same requests give the same state), or a thread that
// runs the core continuously at a rate of instructions per second, as a
// real chip does while the debugger looks elsewhere.
enum class Pace { PerRequest, Realtime };

struct ProbeProfile {
  std::string serial = "SIMPRAVEL0000000000000001"; // "serial", at most 31 characters
  uint8_t generation = 2;                           // "generation": V
  uint8_t jtagVersion = 43;                         // "jtag_version": J (0-63)
  uint8_t auxVersion = 28;                          // "aux_version"
  uint8_t extVersions[3] = {0, 0, 0}; // "ext_versions": bytes 3-5 of the extended version
  uint16_t usbVendorId = 0x2F1C;      // "usb_vid"
  uint16_t usbProductId = 0x3A44;     // "usb_pid"
  double targetVoltage = 3.3;         // "target_voltage", 0 = no target power
  std::vector<uint32_t> swdClocks{24000, 8000, 3300, 1000, 200, 50, 5};   // "swd_clocks" (kHz)
  std::vector<uint32_t> jtagClocks{21333, 16000, 12000, 8000, 1777, 750}; // "jtag_clocks"
  uint32_t traceBufferSize = 2048; // "trace_buffer": bytes the probe collects
  uint8_t traceFirstValue = 10;    // "trace_first": first value of the trace information
  uint8_t startMode = 1;           // "start_mode": probe mode after plug-in
  uint8_t modeAux = 0;             // "mode_aux": second byte of the mode answer
  std::string chip = "m4f.chip";   // "chip": chip profile (state directory, then built-in)
  std::string firmware;            // "firmware": overrides the chip profile's firmware
  EnumerateFault enumerateFault = EnumerateFault::None; // "fault.enumerate": none|permission|fail
  OpenFault openFault = OpenFault::None;                // "fault.open": none|refuse|unsupported
  uint32_t usbFailAfter = 0; // "fault.usb_after": commands before every send fails, 0 = never
  // "fault.usb_glitch = N K": the K sends after the N-th of an open fail,
  // then the link works again (a USB link that drops a few transfers)
  uint32_t usbGlitchAfter = 0;
  uint32_t usbGlitchCount = 0;
  // "fault.usb_answer_lost = N K": the K sends after the N-th of an open
  // reach the probe, which does them, but their answers are lost (a USB
  // link that drops the transfers back to the host)
  uint32_t usbAnswerLostAfter = 0;
  uint32_t usbAnswerLostCount = 0;
  int programmerExit = 0;    // "fault.programmer_exit": exit status of the programming tool
  // "fault.programmer_hang": the programming tool, once it holds the probe,
  // waits until a signal ends it (a tool that never finishes)
  bool programmerHang = false;
  Pace pace = Pace::PerRequest;    // "pace": request|realtime, chosen when the probe first opens
  uint64_t realtimeRate = 1000000; // "realtime_rate": instructions per second of the realtime pace

  // Largest 32- and 16-bit memory transfer the probe accepts.
  uint32_t maxTransfer() const;
  // Largest 8-bit memory transfer the probe accepts.
  uint32_t max8BitTransfer() const { return generation >= 3 ? 512 : 64; }
};

bool ParseProbeProfile(const std::string& text, ProbeProfile& profile, std::string& error);
bool LoadProbeProfile(const std::string& path, ProbeProfile& profile, std::string& error);

} // namespace sim
