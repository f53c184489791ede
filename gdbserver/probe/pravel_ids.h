// Identifiers of the Pravel probe family and of the Quorra chip family that
// the probe layer, the device layer and the memory map test against.
//
// These are the maker's own numbers: JEP106 designer code, ROM-table part
// numbers (the device ids), USB ids of the probe models. They live in one
// place so that the server and the simulated probe and chip under sim/ agree
// on them; the chip and probe profiles of the simulator mirror these values.
#pragma once

#include <array>
#include <cstdint>

namespace pravel_ids {

// ---------------------------------------------------------------- chip maker

// JEP106 designer code as the CoreSight identification registers carry it:
// continuation count (PIDR4 bits 3:0) and 7-bit identity (PIDR2/PIDR1).
struct Jep106Code {
  uint8_t continuation;
  uint8_t identity;
};

// The maker of the Quorra family. A ROM table with another code is a foreign
// chip (device result 18).
inline constexpr Jep106Code makerJep106Code{0x06, 0x4B};

// Arm's own designer code, carried by cores that Arm designs whole.
inline constexpr Jep106Code armJep106Code{0x04, 0x3B};

// -------------------------------------------------------------- device ids
// A device id is the 12-bit part number of the chip's CoreSight ROM table
// (PIDR1 bits 3:0, PIDR0 bits 7:0), possibly re-read from an id register.

// ROM-table part whose real device id is the low 12 bits of the word at
// 0x40015800 (AP 0 only).
inline constexpr uint16_t idcodeRomPart = 0x6C0;

// ROM-table parts whose real device id comes from the debug unit's IDCODE
// (0xE0042000, or 0x40015800 on Cortex-M0/M0+ cores), AP 0 only.
inline constexpr std::array<uint16_t, 6> debugUnitIdParts{0x6D0, 0x6D1, 0x6D2, 0x6D3, 0x6D4, 0x6D5};

// Dual-core chip: on AP 2 the ROM table of AP 1 identifies it; CTI at
// 0xE0043000; trace funnel at 0x5C004000.
inline constexpr uint16_t dualCoreDeviceId = 0x6E0;

// Second core of a two-core chip, designed by Arm (designer armJep106Code):
// on AP 1 the ROM table of AP 0 is read.
inline constexpr uint16_t secondCoreArmPart = 0x6F0;

// Second core of a two-core chip with a designer code of its own
// (continuation 4, identity secondCoreDesignerIdentity).
inline constexpr uint16_t secondCorePart = 0x6F1;
inline constexpr uint8_t secondCoreDesignerIdentity = 0x2C;

// Chip that is reset with a pulse on the reset line instead of SYSRESETREQ.
inline constexpr uint16_t resetPulseDeviceId = 0x660;

// Chips programmed in hot-plug mode (resetPulseDeviceId among them, which
// takes a hardware reset pulse instead).
inline constexpr std::array<uint16_t, 3> hotPlugDeviceIds{0x660, 0x661, 0x662};

// Chips whose internal flash is also seen at 0x00200000.
inline constexpr std::array<uint16_t, 3> flashAlias00200000DeviceIds{0x620, 0x621, 0x622};

// Chips whose internal flash is also seen at 0x0C000000. No id is in both
// alias tables.
inline constexpr std::array<uint16_t, 15> flashAlias0C000000DeviceIds{
    0x630, 0x631, 0x632, 0x633, 0x634, 0x635, 0x636, 0x637,
    0x638, 0x639, 0x63A, 0x63B, 0x63C, 0x63D, 0x63E};

// How the dual-core chip is recognised through the debug port when its AP 1
// does not answer: TARGETID bits 27:4 (SWD) and the JTAG IDCODE device-id
// field, bits 23:12 of the second IDCODE word. Its TARGETID is 0x006E0697:
// part 0x06E0 in bits 27:12, the maker's designer code in bits 11:1.
struct DualCoreChip {
  uint32_t targetIdBits27to4;
  uint16_t deviceId;
};
inline constexpr DualCoreChip DualCoreChipIds{0x06E069, dualCoreDeviceId};

// ------------------------------------------------------------- probe models

// USB vendor id of every Pravel probe.
inline constexpr uint16_t probeUsbVendorId = 0x2F1C;

// USB product ids that tell the probe families apart. Any product id not
// listed here is a probe of the third generation or later.
struct ProbeFamilies {
  uint16_t firstGeneration;
  std::array<uint16_t, 4> secondGeneration;
};
inline constexpr ProbeFamilies ProbeFamilyIds{0x3A40, {0x3A41, 0x3A42, 0x3A43, 0x3A44}};

// The older probe models and the letter printed before their auxiliary
// firmware version.
struct ProbeModelSuffix {
  uint16_t productId;
  char letter;
};
inline constexpr std::array<ProbeModelSuffix, 4> probeModelSuffixes{
    {{0x3A41, 'S'}, {0x3A42, 'A'}, {0x3A43, 'M'}, {0x3A44, 'M'}}};

// Product ids of the later generations (not used by the server's tests of
// the family; listed so that tools and simulated probes agree on them).
inline constexpr uint16_t probeGen3ProductId = 0x3A50;
inline constexpr uint16_t probeGen4ProductId = 0x3A60;

} // namespace pravel_ids
