/*
 * Turns the key/value entries of a chip profile into a ChipProfile. Each known key is parsed and
 * range-checked into its field; an unknown key or a bad value makes the shared profile reader stop
 * with an error. Fields the entries left out are then derived from others: cpuid and firmware from
 * the core, dauthstatus from trustzone, and the JTAG idcode and ID word from the device id and
 * maker. Cross-field rules are checked last. The text and file entry points share this apply step.
 */
#include "chip_profile.h"

#include "profile_file.h"

namespace sim {

// Needs exactly "BASE SIZE" with a nonzero size, and the end must not pass 4 GB. The end is summed
// in 64 bits so it cannot wrap: base 0xFFFFF000 with size 0x1000 ends exactly at 0x100000000 and
// passes, while size 0x1001 fails.
static bool _ParseRange(const std::string& value, AddressRange& range) {
  auto words = SplitWords(value);
  return words.size() == 2 && ParseU32(words[0], range.base) && ParseU32(words[1], range.size) &&
         range.size != 0 && range.base + uint64_t(range.size) <= 0x100000000ull;
}

static bool _Apply(const std::vector<ProfileEntry>& entries, ChipProfile& p, std::string& error) {
  // These flags record which keys appeared, so the defaults derived after the loop never overwrite
  // a given value.
  bool cpuidGiven = false, dauthGiven = false, jtagGiven = false, idWordGiven = false;
  bool firmwareGiven = false;
  const bool applied = ApplyProfileEntries(entries, error, [&](const ProfileEntry& e) {
    uint32_t u = 0;
    bool ok = true;
    const std::string& v = e.value;
    if (e.key == "name") {
      p.name = v;
    } else if (e.key == "core") {
      ok = ParseChoice(v,
                       {{"cortex-m3", CoreKind::CortexM3},
                        {"cortex-m4f", CoreKind::CortexM4F},
                        {"cortex-m33", CoreKind::CortexM33}},
                       p.core);
    } else if (e.key == "cpuid") {
      ok = ParseU32(v, p.cpuid);
      cpuidGiven = true;
    } else if (e.key == "device_id") {
      // The device id must fit in 12 bits, the width shifted into the JTAG idcode below.
      ok = ParseU32(v, u) && u <= 0xFFF;
      p.deviceId = uint16_t(u);
    } else if (e.key == "rom_revision") {
      ok = ParseU32(v, u) && u <= 0xF;
      p.romRevision = uint8_t(u);
    } else if (e.key == "maker") {
      // The form is "CONT:IDENTITY": a 4-bit continuation and a 7-bit identity, the widths packed
      // into the designer code below.
      size_t colon = v.find(':');
      uint32_t c = 0, i = 0;
      ok = colon != std::string::npos && ParseU32(v.substr(0, colon), c) &&
           ParseU32(v.substr(colon + 1), i) && c <= 0xF && i <= 0x7F;
      p.makerContinuation = uint8_t(c);
      p.makerIdentity = uint8_t(i);
    } else if (e.key == "flash") {
      ok = _ParseRange(v, p.flash);
    } else if (e.key == "flash_page") {
      ok = ParseU32(v, p.flashPageSize) && p.flashPageSize != 0;
    } else if (e.key == "flash_alias0") {
      ok = ParseBool(v, p.flashAliasAtZero);
    } else if (e.key == "ram") {
      ok = _ParseRange(v, p.ram);
    } else if (e.key == "trustzone") {
      ok = ParseBool(v, p.trustZone);
    } else if (e.key == "dauthstatus") {
      ok = ParseU32(v, p.dauthstatus);
      dauthGiven = true;
    } else if (e.key == "fpb_revision") {
      ok = ParseU32(v, u) && (u == 1 || u == 2);
      p.fpbRevision = u;
    } else if (e.key == "fpb_code") {
      ok = ParseU32(v, u) && u <= 127;
      p.fpbCodeComparators = u;
    } else if (e.key == "fpb_literal") {
      ok = ParseU32(v, u) && u <= 15;
      p.fpbLiteralComparators = u;
    } else if (e.key == "dwt_comparators") {
      ok = ParseU32(v, u) && u <= 4;
      p.dwtComparators = u;
    } else if (e.key == "dpidr") {
      ok = ParseU32(v, p.dpidr);
    } else if (e.key == "targetid") {
      ok = ParseU32(v, p.targetId);
    } else if (e.key == "jtag_dp_idcode") {
      ok = ParseU32(v, p.jtagDpIdcode);
    } else if (e.key == "jtag_idcode") {
      ok = ParseU32(v, p.jtagBoundaryIdcode);
      jtagGiven = true;
    } else if (e.key == "ap_idr") {
      ok = ParseU32(v, p.apIdr);
    } else if (e.key == "rom_table") {
      ok = ParseU32(v, p.romTableBase) && (p.romTableBase & 0xFFF) == 0;
    } else if (e.key == "reset_vtor") {
      ok = ParseU32(v, p.resetVtor) && (p.resetVtor & 0x7F) == 0;
    } else if (e.key == "id_word") {
      auto w = SplitWords(v);
      IdWord id;
      ok = w.size() == 2 && ParseU32(w[0], id.address) && ParseU32(w[1], id.value) &&
           (id.address & 3) == 0;
      // The first id_word replaces the default list and later ones append, so repeating the key
      // builds the list.
      if (!idWordGiven)
        p.idWords.clear();
      idWordGiven = true;
      p.idWords.push_back(id);
    } else if (e.key == "run_quantum") {
      ok = ParseU64(v, p.runQuantum) && p.runQuantum > 0;
    } else if (e.key == "firmware") {
      p.firmware = v == "none" ? "" : v;
      firmwareGiven = true;
    } else if (e.key == "ap") {
      auto w = SplitWords(v);
      ExtraAccessPort ap;
      uint32_t index = 0, part = 0, c = 0, i = 0;
      // The colon is searched only when there are exactly three words. Because it is tested first,
      // w[0] to w[2] are never indexed on a shorter line.
      size_t colon = w.size() == 3 ? w[2].find(':') : std::string::npos;
      ok = colon != std::string::npos && ParseU32(w[0], index) && index >= 1 && index <= 255 &&
           ParseU32(w[1], part) && part <= 0xFFF && ParseU32(w[2].substr(0, colon), c) &&
           ParseU32(w[2].substr(colon + 1), i) && c <= 0xF && i <= 0x7F;
      // Two extra ports may not share an index.
      for (const auto& other : p.extraAccessPorts)
        if (other.index == index)
          ok = false;
      ap.index = index;
      ap.part = uint16_t(part);
      ap.continuation = uint8_t(c);
      ap.identity = uint8_t(i);
      p.extraAccessPorts.push_back(ap);
    } else if (e.key == "fault.memory") {
      AddressRange r;
      ok = _ParseRange(v, r);
      p.failingRanges.push_back(r);
    } else {
      return EntryResult::UnknownKey;
    }
    return ok ? EntryResult::Applied : EntryResult::BadValue;
  });
  if (!applied)
    return false;
  // A cpuid given in the profile wins over the core's default, whichever order the keys came in.
  if (!cpuidGiven) {
    switch (p.core) {
    case CoreKind::CortexM3:
      p.cpuid = 0x412FC231;
      break;
    case CoreKind::CortexM4F:
      p.cpuid = 0x410FC241;
      break;
    case CoreKind::CortexM33:
      p.cpuid = 0x410FD214;
      break;
    }
  }
  if (!firmwareGiven) {
    switch (p.core) {
    case CoreKind::CortexM3:
      p.firmware = "firmware_m3.elf";
      break;
    case CoreKind::CortexM4F:
      p.firmware = "firmware_m4f.elf";
      break;
    case CoreKind::CortexM33:
      p.firmware = "firmware_m33.elf";
      break;
    }
  }
  // This is checked after all entries, so "trustzone" may come before "core".
  if (p.trustZone && !p.isArmv8m()) {
    error = "trustzone needs core = cortex-m33";
    return false;
  }
  // Without an explicit value, a TrustZone chip reports every debug authentication bit set.
  if (!dauthGiven)
    p.dauthstatus = p.trustZone ? 0xFF : 0x00;
  if (!jtagGiven) {
    // With the defaults (maker 0x06:0x4B, device 0x6A4), designer is 0x34B. The idcode is then
    // 0x10000000 | 0x6A4000 | 0x696 | 1 = 0x106A4697.
    uint32_t designer = (uint32_t(p.makerContinuation) << 7) | p.makerIdentity;
    p.jtagBoundaryIdcode = 0x10000000u | (uint32_t(p.deviceId) << 12) | (designer << 1) | 1u;
  }
  if (!idWordGiven)
    p.idWords = {{0xE0042000, 0x10000000u | p.deviceId}};
  // Tests half-open ranges in 64 bits, so a range ending at 4 GB does not wrap. Ranges that only
  // touch, such as [0,8) and [8,16), do not overlap.
  auto overlap = [](uint64_t b1, uint64_t s1, uint64_t b2, uint64_t s2) {
    return b1 < b2 + s2 && b2 < b1 + s1;
  };
  // When flash is aliased at 0, RAM must also stay clear of that copy.
  if (overlap(p.flash.base, p.flash.size, p.ram.base, p.ram.size) ||
      (p.flashAliasAtZero && overlap(0, p.flash.size, p.ram.base, p.ram.size))) {
    error = "flash and ram overlap";
    return false;
  }
  return true;
}

bool ParseChipProfile(const std::string& text, ChipProfile& profile, std::string& error) {
  return ParseProfileAs(text, profile, error, _Apply);
}

bool LoadChipProfile(const std::string& path, ChipProfile& profile, std::string& error) {
  return LoadProfileAs(path, profile, error, _Apply);
}

} // namespace sim
