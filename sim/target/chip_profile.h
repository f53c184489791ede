// Description of one simulated Cortex-M chip, read from a chip profile file.
// Every field has a default: an empty profile is the default chip, a
// Cortex-M4 with FPU of the Quorra family.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class CoreKind { CortexM3, CortexM4F, CortexM33 };

struct AddressRange {
  uint32_t base = 0;
  uint32_t size = 0;
  bool contains(uint32_t address) const { return address - base < size; }
};

struct IdWord {
  uint32_t address = 0; // word-aligned, read-only to core and debugger
  uint32_t value = 0;
};

// A further access port of the chip. It reaches the same bus as AP 0 but
// shows a ROM table of its own (a second core's identity, for instance).
struct ExtraAccessPort {
  unsigned index = 1;
  uint16_t part = 0;
  uint8_t continuation = 0;
  uint8_t identity = 0;
};

struct ChipProfile {
  std::string name = "default";
  CoreKind core = CoreKind::CortexM4F; // key "core": cortex-m3, cortex-m4f, cortex-m33
  uint32_t cpuid = 0x410FC241;         // "cpuid"; follows "core" unless given
  uint16_t deviceId = 0x6A4;           // "device_id": ROM-table part number
  uint8_t romRevision = 1;             // "rom_revision": PIDR2 bits 7:4
  uint8_t makerContinuation = 0x06;    // "maker": CONT:IDENTITY, e.g. 0x06:0x4B
  uint8_t makerIdentity = 0x4B;
  AddressRange flash{0x08000000, 0x00100000}; // "flash": BASE SIZE
  uint32_t flashPageSize = 0x800;             // "flash_page"
  bool flashAliasAtZero = true;               // "flash_alias0": flash also seen at 0
  AddressRange ram{0x20000000, 0x00020000};   // "ram": BASE SIZE
  bool trustZone = false;                     // "trustzone" (Cortex-M33 only)
  uint32_t dauthstatus = 0;                   // "dauthstatus"; follows "trustzone" unless given
  unsigned fpbRevision = 1;                   // "fpb_revision": 1 or 2
  unsigned fpbCodeComparators = 6;            // "fpb_code"
  unsigned fpbLiteralComparators = 2;         // "fpb_literal"
  unsigned dwtComparators = 4;                // "dwt_comparators" (0-4)
  uint32_t dpidr = 0x2BA01477;                // "dpidr": SW-DP identification
  uint32_t targetId = 0;                      // "targetid": DPv2 TARGETID, 0 = none
  uint32_t jtagDpIdcode = 0x4BA00477;         // "jtag_dp_idcode"
  uint32_t jtagBoundaryIdcode = 0;            // "jtag_idcode"; derived from device id unless given
  uint32_t apIdr = 0x24770011;                // "ap_idr": AHB-AP identification
  uint32_t romTableBase = 0xE00FF000;         // "rom_table"
  uint32_t resetVtor = 0;                  // "reset_vtor": where the vector table is read at reset
  std::vector<IdWord> idWords;             // "id_word": ADDRESS VALUE (repeatable); default
                                           // DBGMCU IDCODE at 0xE0042000
  uint64_t runQuantum = 10000;             // "run_quantum": instructions run per probe request
  std::string firmware;                    // "firmware": ELF file programmed on first use;
                                           // default the test firmware of the core, "none": erased
  std::vector<AddressRange> failingRanges; // "fault.memory": BASE SIZE (repeatable);
                                           // debug accesses there fail
  std::vector<ExtraAccessPort> extraAccessPorts; // "ap": INDEX PART CONT:IDENTITY (repeatable)

  bool hasFpu() const { return core != CoreKind::CortexM3; }
  bool isArmv8m() const { return core == CoreKind::CortexM33; }
};

// Reads a chip profile. `error` names the file and line of the first problem.
bool LoadChipProfile(const std::string& path, ChipProfile& profile, std::string& error);
// Same from text (for tests and for profiles embedded in probe files).
bool ParseChipProfile(const std::string& text, ChipProfile& profile, std::string& error);

} // namespace sim
