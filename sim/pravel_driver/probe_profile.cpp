/*
 * Turns a probe profile's key/value entries into a ProbeProfile and works out the largest transfer
 * the probe allows. _Apply is the per-entry callback handed to ApplyProfileEntries: it
 * range-checks each known key, stores the value, and answers Applied, BadValue or UnknownKey.
 * ParseProbeProfile (profile text) and LoadProbeProfile (a path) both go through _Apply, so both
 * accept the same keys and ranges.
 */
#include "probe_profile.h"

#include <sstream>

#include "profile_file.h"

namespace sim {

// The limit depends only on generation and jtagVersion. For example, generation 2 with jtagVersion
// 23 gets 1024, with 24 gets 6144, and generation 3 gets 6144 whatever its version.
uint32_t ProbeProfile::maxTransfer() const {
  // The first generation and the second before its DAP-capable firmware
  // move at most 1024 bytes per transfer.
  if (generation == 1)
    return 1024;
  if (generation == 2 && jtagVersion < 24)
    return 1024;
  return 6144;
}

// Accepts 1 to 10 words, each a non-zero number. For example, "4000 1800" gives {4000, 1800},
// while "4000 0" and an empty value both fail.
static bool _Clocks(const std::string& v, std::vector<uint32_t>& out) {
  out.clear();
  for (const auto& w : SplitWords(v)) {
    uint32_t k = 0;
    if (!ParseU32(w, k) || k == 0)
      return false;
    out.push_back(k);
  }
  return !out.empty() && out.size() <= 10;
}

// "N K" of a fault that takes K sends after the N-th of an open (K > 0).
static bool ParseSendRange(const std::string& v, uint32_t& after, uint32_t& count) {
  // Exactly two words are required: a third word makes the parse fail. For example, "5 2" sets
  // after = 5 and count = 2, while "5 0" fails because count must be positive.
  std::istringstream words(v);
  std::string a, c, extra;
  return static_cast<bool>(words >> a >> c) && !(words >> extra) && ParseU32(a, after) &&
         ParseU32(c, count) && count > 0;
}

static bool _Apply(const std::vector<ProfileEntry>& entries, ProbeProfile& p, std::string& error) {
  return ApplyProfileEntries(entries, error, [&p](const ProfileEntry& e) {
    const std::string& v = e.value;
    uint32_t u = 0;
    bool ok = true;
    if (e.key == "serial") {
      // At most 31 characters, which is what fillInfo copies into the 32-byte serial field while
      // leaving its last byte zero.
      ok = !v.empty() && v.size() < 32 && v.find('/') == std::string::npos &&
           v.find('.') == std::string::npos;
      p.serial = v;
    } else if (e.key == "generation") {
      ok = ParseU32(v, u) && u >= 1 && u <= 15;
      p.generation = uint8_t(u);
    } else if (e.key == "jtag_version") {
      ok = ParseU32(v, u) && u <= 63;
      p.jtagVersion = uint8_t(u);
    } else if (e.key == "aux_version") {
      ok = ParseU32(v, u) && u <= 63;
      p.auxVersion = uint8_t(u);
    } else if (e.key == "ext_versions") {
      auto w = SplitWords(v);
      ok = w.size() == 3;
      // The loop stops at the first word that fails. Slots already parsed keep their new values.
      for (size_t i = 0; ok && i < 3; ++i) {
        ok = ParseU32(w[i], u) && u <= 255;
        p.extVersions[i] = uint8_t(u);
      }
    } else if (e.key == "usb_vid") {
      ok = ParseU32(v, u) && u <= 0xFFFF;
      p.usbVendorId = uint16_t(u);
    } else if (e.key == "usb_pid") {
      ok = ParseU32(v, u) && u <= 0xFFFF;
      p.usbProductId = uint16_t(u);
    } else if (e.key == "target_voltage") {
      ok = ParseDouble(v, p.targetVoltage) && p.targetVoltage >= 0 && p.targetVoltage < 6;
    } else if (e.key == "swd_clocks") {
      ok = _Clocks(v, p.swdClocks);
    } else if (e.key == "jtag_clocks") {
      ok = _Clocks(v, p.jtagClocks);
    } else if (e.key == "trace_buffer") {
      // Must be 1 to 65535, so the size fits in 16 bits.
      ok = ParseU32(v, p.traceBufferSize) && p.traceBufferSize > 0 && p.traceBufferSize <= 65535;
    } else if (e.key == "trace_first") {
      ok = ParseU32(v, u) && u <= 255;
      p.traceFirstValue = uint8_t(u);
    } else if (e.key == "start_mode") {
      ok = ParseU32(v, u) && u <= 255;
      p.startMode = uint8_t(u);
    } else if (e.key == "mode_aux") {
      ok = ParseU32(v, u) && u <= 255;
      p.modeAux = uint8_t(u);
    } else if (e.key == "chip") {
      ok = !v.empty();
      p.chip = v;
    } else if (e.key == "firmware") {
      p.firmware = v;
    } else if (e.key == "fault.enumerate") {
      ok = ParseChoice(v,
                       {{"none", EnumerateFault::None},
                        {"permission", EnumerateFault::Permission},
                        {"fail", EnumerateFault::Fail}},
                       p.enumerateFault);
    } else if (e.key == "fault.open") {
      ok = ParseChoice(v,
                       {{"none", OpenFault::None},
                        {"refuse", OpenFault::Refuse},
                        {"unsupported", OpenFault::Unsupported}},
                       p.openFault);
    } else if (e.key == "fault.usb_after") {
      ok = ParseU32(v, p.usbFailAfter);
    } else if (e.key == "fault.usb_glitch") {
      ok = ParseSendRange(v, p.usbGlitchAfter, p.usbGlitchCount);
    } else if (e.key == "fault.usb_answer_lost") {
      ok = ParseSendRange(v, p.usbAnswerLostAfter, p.usbAnswerLostCount);
    } else if (e.key == "fault.programmer_exit") {
      // Must be 0 to 255, a process exit status.
      ok = ParseU32(v, u) && u <= 255;
      p.programmerExit = int(u);
    } else if (e.key == "fault.programmer_hang") {
      ok = ParseBool(v, p.programmerHang);
    } else if (e.key == "pace") {
      ok = ParseChoice(v, {{"request", Pace::PerRequest}, {"realtime", Pace::Realtime}}, p.pace);
    } else if (e.key == "realtime_rate") {
      // At least a thousand a second, at most what the emulator could ever
      // keep up with.
      ok = ParseU32(v, u) && u >= 1000 && u <= 1000000000;
      p.realtimeRate = u;
    } else {
      // Returned before ok is looked at, so the caller can tell an unknown key from a bad value.
      return EntryResult::UnknownKey;
    }
    return ok ? EntryResult::Applied : EntryResult::BadValue;
  });
}

bool ParseProbeProfile(const std::string& text, ProbeProfile& profile, std::string& error) {
  return ParseProfileAs(text, profile, error, _Apply);
}

bool LoadProbeProfile(const std::string& path, ProbeProfile& profile, std::string& error) {
  return LoadProfileAs(path, profile, error, _Apply);
}

} // namespace sim
