// The Cortex-M debug and system registers the server drives through the
// probe: their addresses and the bits it uses, defined once for the probe
// layer, the target device and the debug modules.
#pragma once

#include <cstdint>

namespace cortex_m {

// ---- system control block --------------------------------------------------
inline constexpr uint32_t kCpuid = 0xE000ED00;
inline constexpr uint32_t kAircr = 0xE000ED0C;
inline constexpr uint32_t kCfsr = 0xE000ED28;
inline constexpr uint32_t kHfsr = 0xE000ED2C;

// Debug fault status: one sticky bit per cause of a halt, each set when the
// core enters debug state for it and kept until a debugger writes it 1.
inline constexpr uint32_t kDfsr = 0xE000ED30;
inline constexpr uint32_t kDfsrHalted = 1u << 0;   // halt request or step
inline constexpr uint32_t kDfsrBkpt = 1u << 1;     // BKPT instruction or FPB match
inline constexpr uint32_t kDfsrDwtTrap = 1u << 2;  // watchpoint
inline constexpr uint32_t kDfsrVcatch = 1u << 3;   // vector catch
inline constexpr uint32_t kDfsrExternal = 1u << 4; // external debug request
inline constexpr uint32_t kDfsrHaltCauses =
    kDfsrHalted | kDfsrBkpt | kDfsrDwtTrap | kDfsrVcatch | kDfsrExternal;

// ---- core debug -------------------------------------------------------------
inline constexpr uint32_t kDhcsr = 0xE000EDF0;
inline constexpr uint32_t kDhcsrKey = 0xA05F0000;
inline constexpr uint32_t kDhcsrCDebugEn = 1u << 0;
inline constexpr uint32_t kDhcsrCHalt = 1u << 1;
inline constexpr uint32_t kDhcsrCStep = 1u << 2;
inline constexpr uint32_t kDhcsrCMaskInts = 1u << 3;
inline constexpr uint32_t kDemcr = 0xE000EDFC;
inline constexpr uint32_t kDemcrTrcena = 1u << 24;
inline constexpr uint32_t kDscsr = 0xE000EE08; // Armv8-M with the security extension
inline constexpr uint32_t kDauthstatus = 0xE000EFB8;

// ---- cache maintenance (Cortex-M7) ------------------------------------------
// ICIALLU invalidates the whole instruction cache (the value is ignored);
// ICIMVAU invalidates the line of the address written to it.
inline constexpr uint32_t kIciallu = 0xE000EF50;
inline constexpr uint32_t kIcimvau = 0xE000EF58;

// ---- flash patch and breakpoint unit ----------------------------------------
inline constexpr uint32_t kFpbBase = 0xE0002000;
inline constexpr uint32_t kFpCtrl = kFpbBase;
inline constexpr uint32_t kFpComp0 = 0xE0002008;
inline constexpr uint32_t kFpbEnd = 0xE0003000;

// ---- data watchpoint and trace unit -----------------------------------------
inline constexpr uint32_t kDwtCtrl = 0xE0001000;
inline constexpr uint32_t kDwtComp0 = 0xE0001020; // COMP, MASK, FUNCTION, 16 bytes each
inline constexpr uint32_t kDwtComparatorsEnd = 0xE0001100;
inline constexpr uint32_t kDwtDevarch = 0xE0001FBC; // Armv8-M only

} // namespace cortex_m
