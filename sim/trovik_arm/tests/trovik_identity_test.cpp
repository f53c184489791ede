// What the callers print or check: versions, texts, capabilities, the
// configuration bytes, hardware information, interface and speed, the JTAG
// chain and connect failures.
#include <gtest/gtest.h>

#include "trovik_harness.h"

namespace sim::trovik::test {
namespace {

TEST(TrovikIdentity, DefaultProbeAnswersEveryNumberTheCallersRead) {
  StateDir dir;
  TrovikLib lib;
  EXPECT_EQ(lib.TROVIKARM_GetDLLVersion(), 79800u);
  EXPECT_EQ(lib.TROVIK_GetDLLVersion(), 79800u);
  // Both variants of the compile-date export must return the same text.
  EXPECT_STREQ(lib.TROVIK_GetCompileDateTime(), lib.TROVIKARM_GetCompileDateTime());
  ASSERT_EQ(lib.TROVIK_OpenEx(nullptr, nullptr), nullptr);
  char text[256];
  EXPECT_EQ(lib.TROVIK_GetFirmwareString(text, sizeof text), 0);
  EXPECT_STREQ(text, "Trovik V11 compiled Jun  3 2024 10:15:20");
  // A 7-byte buffer keeps 6 characters plus the terminator.
  EXPECT_EQ(lib.TROVIKARM_GetFirmwareString(text, 7), 0);
  EXPECT_STREQ(text, "Trovik") << "cut to the buffer";
  EXPECT_EQ(lib.TROVIK_GetHardwareVersion(), 110000u);
  // The "x" preset forces the call to write an empty string itself.
  char oem[64] = "x";
  EXPECT_EQ(lib.TROVIK_GetOEMString(oem), 0);
  EXPECT_STREQ(oem, "");
  char features[64];
  EXPECT_EQ(lib.TROVIKARM_GetFeatureString(features), 0);
  EXPECT_STREQ(features, "RDI, FlashBP, FlashDL, JFlash, GDB");
  EXPECT_EQ(lib.TROVIK_GetSN(), 600012345);
  EXPECT_NE(lib.TROVIKARM_EMU_HasCapEx(53), 0) << "periodic sampling";
  EXPECT_NE(lib.TROVIK_EMU_HasCapEx(81), 0) << "web tunnel";
  EXPECT_EQ(lib.TROVIKARM_EMU_HasCapEx(38), 0) << "no Ethernet";
  EXPECT_EQ(lib.TROVIKARM_EMU_HasCapEx(68), 0);
  EXPECT_EQ(lib.TROVIK_GetEmuCaps() & 0x40, 0u);
  EXPECT_EQ(lib.TROVIK_GetEmuCaps() & 0x40000000, 0x40000000u) << "raw trace";
  U32 uptime = 0;
  // Mask 0x4000 selects the uptime word, which the default profile sets to 93784.
  EXPECT_EQ(lib.TROVIKARM_GetHWInfo(0x4000, &uptime), 0);
  EXPECT_EQ(uptime, 93784u);
  uint8_t status[8];
  ASSERT_EQ(lib.TROVIK_GetHWStatus(status), 0);
  // Bytes 0 and 1 of the status record form a little-endian 16-bit value.
  EXPECT_EQ(status[0] | status[1] << 8, 3300) << "target voltage in mV";
  uint8_t cfg[4];
  // Reading configuration memory on a USB probe returns 2 rather than failing with a negative
  // value.
  EXPECT_EQ(lib.TROVIKARM_ReadEmuConfigMem(cfg, 32, 4), 2) << "a USB probe has none";
  // GetpFunc(33): the USB information record, speed mode at byte 6.
  auto usbInfo = reinterpret_cast<int (*)(void*)>(lib.TROVIK_GetpFunc(33));
  ASSERT_NE(usbInfo, nullptr);
  uint8_t rec[256];
  // With the 0xEE fill, byte 7 must be written as 0 for the 16-bit speed mode to read as 3.
  std::memset(rec, 0xEE, sizeof rec);
  EXPECT_EQ(usbInfo(rec), 0);
  EXPECT_EQ(rec[6] | rec[7] << 8, 3) << "high speed";
  // An unknown function index gives NULL.
  EXPECT_EQ(lib.TROVIK_GetpFunc(12345), nullptr);
}

TEST(TrovikIdentity, ShippedProfilesDifferWhereTheCallersLook) {
  struct Case {
    const char* profile;
    int ethernet, vsr, fixedVoltage;
    U32 dllVersion;
    U32 uptime;
    int usbMode;
  };
  // Every profile except default answers the uptime mask with 0xFFFFFFFF, and only novsr reports
  // USB mode 2.
  const Case cases[] = {
      {"default.trovik", 0, 1, 0, 79800, 93784, 3},
      {"ethernet.trovik", 1, 1, 1, 79800, 0xFFFFFFFF, 3},
      {"novsr.trovik", 0, 0, 0, 79800, 0xFFFFFFFF, 2},
      {"olddll.trovik", 0, 1, 0, 50800, 0xFFFFFFFF, 3},
      {"m3.trovik", 0, 1, 0, 79800, 0xFFFFFFFF, 3},
      {"m33.trovik", 0, 1, 0, 79800, 0xFFFFFFFF, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    StateDir dir;
    dir.useProfile(c.profile);
    TrovikLib lib;
    ASSERT_EQ(lib.TROVIK_OpenEx(nullptr, nullptr), nullptr);
    EXPECT_EQ(lib.TROVIKARM_EMU_HasCapEx(38) != 0, c.ethernet != 0);
    EXPECT_EQ(lib.TROVIKARM_EMU_HasCapEx(53) != 0, c.vsr != 0);
    EXPECT_EQ(lib.TROVIKARM_EMU_HasCapEx(68) != 0, c.fixedVoltage != 0);
    EXPECT_EQ(lib.TROVIKARM_GetDLLVersion(), c.dllVersion);
    U32 uptime = 0;
    EXPECT_EQ(lib.TROVIKARM_GetHWInfo(0x4000, &uptime), 0);
    EXPECT_EQ(uptime, c.uptime);
    auto usbInfo = reinterpret_cast<int (*)(void*)>(lib.TROVIK_GetpFunc(33));
    // Zeroed, because only byte 6 is compared.
    uint8_t rec[256] = {};
    ASSERT_EQ(usbInfo(rec), 0);
    EXPECT_EQ(rec[6], c.usbMode);
  }
}

TEST(TrovikIdentity, EthernetProbeConfigurationMemory) {
  StateDir dir;
  dir.useProfile("ethernet.trovik");
  TrovikLib lib;
  // The IP address is selected before the open, and the SelectIP call itself returns 0.
  ASSERT_EQ(lib.TROVIK_SelectIP("192.168.1.50", 0), 0);
  ASSERT_EQ(lib.TROVIK_OpenEx(nullptr, nullptr), nullptr);
  uint8_t ip[4];
  ASSERT_EQ(lib.TROVIKARM_ReadEmuConfigMem(ip, 32, 4), 0);
  // Configuration bytes 32..35 are read as one little-endian word, all 0xFF here.
  EXPECT_EQ(ip[0] | ip[1] << 8 | ip[2] << 16 | uint32_t(ip[3]) << 24, 0xFFFFFFFFu) << "DHCP";
  U32 dhcp = 0;
  ASSERT_EQ(lib.TROVIKARM_GetHWInfo(0x10000, &dhcp), 0);
  // The octets become 0xC0, 0xA8, 0x01 and 0x32, with the first octet in the top byte.
  EXPECT_EQ(dhcp, 0xC0A80132u) << "192.168.1.50, first octet most significant";
  uint8_t volts = 0;
  ASSERT_EQ(lib.TROVIKARM_ReadEmuConfigMem(&volts, 154, 1), 0);
  EXPECT_EQ(volts, 255) << "no fixed voltage";
  // Offset 254 plus 4 bytes reaches byte 258, past the 256-byte configuration memory.
  EXPECT_LT(lib.TROVIKARM_ReadEmuConfigMem(ip, 254, 4), 0) << "beyond the 256 bytes";
  U32 v = 0;
  EXPECT_LT(lib.TROVIKARM_GetHWInfo(0x1, &v), 0) << "an unknown mask";
}

TEST(TrovikInterface, SpeedsAreClampedToTheProbeSteps) {
  struct Case {
    U32 asked, inForce;
  };
  // 0 gives 4000, and 0xFFFF passes unchanged. 3999 drops to 2000, 12345 to 12000, 100000 is
  // capped at 50000, and 1 is raised to 5.
  const Case cases[] = {{0, 4000},     {0xFFFF, 0xFFFF}, {4000, 4000}, {3999, 2000},
                        {100000, 50000}, {1, 5},         {12345, 12000}};
  StateDir dir;
  TrovikLib lib;
  ASSERT_EQ(lib.TROVIK_OpenEx(nullptr, nullptr), nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    EXPECT_EQ(lib.TROVIK_SetSpeed(c.asked), 0);
    // The TROVIK_ variant carries the speed in its low 16 bits.
    EXPECT_EQ(lib.TROVIK_GetSpeed() & 0xFFFF, c.inForce);
    EXPECT_EQ(lib.TROVIKARM_GetSpeed(), c.inForce);
  }
  // The maximum speed equals the 50000 cap seen above.
  EXPECT_EQ(lib.TROVIKARM_SetMaxSpeed(), 0);
  EXPECT_EQ(lib.TROVIKARM_GetSpeed(), 50000u);
}

TEST(TrovikInterface, JtagAndSwdOnlyOnCortexM) {
  StateDir dir;
  TrovikLib lib;
  ASSERT_EQ(lib.TROVIK_OpenEx(nullptr, nullptr), nullptr);
  // Only interface numbers 0 and 1 are accepted; 2, 3, 5 and -1 give negative results.
  for (int tif : {0, 1})
    EXPECT_EQ(lib.TROVIK_TIF_Select(tif), 0) << tif;
  for (int tif : {2, 3, 5, -1})
    EXPECT_LT(lib.TROVIKARM_TIF_Select(tif), 0) << tif;
  EXPECT_EQ(lib.TROVIKARM_GetDeviceFamily(), 3);
}

struct ConnectCase {
  const char* what;
  const char* profile;
  int tif, irPre, drPre;
  const char* device; // "" none
  bool ok;
};

TEST(TrovikInterface, ConnectFailsWithoutVoltageOnAWrongPositionOrCoreAndByKnob) {
  // The chain profile lists ID:IR-length pairs. Reaching the second TAP needs IRPre 5 (the first
  // TAP's IR) and DRPre 1, so IRPre 4 fails, and position 0 hits the first TAP. The default chain
  // has no TAP at IRPre 4, DRPre 1.
  const ConnectCase cases[] = {
      {"SWD", "", 1, 0, 0, "", true},
      {"JTAG, the only device", "", 0, 0, 0, "", true},
      {"no target voltage", "target_voltage = 0\n", 1, 0, 0, "", false},
      {"knob", "fault.connect = yes\n", 1, 0, 0, "", false},
      {"JTAG, second of a chain", "jtag_chain = 0x06413041:5 0x4BA00477:4\n", 0, 5, 1, "", true},
      {"JTAG, wrong IRPre", "jtag_chain = 0x06413041:5 0x4BA00477:4\n", 0, 4, 1, "", false},
      {"JTAG, a boundary-scan TAP", "jtag_chain = 0x06413041:5 0x4BA00477:4\n", 0, 0, 0, "",
       false},
      {"JTAG, beyond the chain", "", 0, 4, 1, "", false},
      {"matching device", "", 1, 0, 0, "device = QM4F-1024", true},
      {"unspecified device", "", 1, 0, 0, "device = Unspecified", true},
      {"device of another core", "", 1, 0, 0, "device = QM3-1024", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh state directory and probe, with the error list cleared.
    OpenProbe p(c.profile);
    TrovikLib& lib = p.lib;
    if (*c.device) {
      EXPECT_EQ(lib.TROVIKARM_ExecCommand(c.device, nullptr, 0), 0);
    }
    // The results of TIF_Select and ConfigJTAG are ignored; only Connect decides the case.
    lib.TROVIKARM_TIF_Select(c.tif);
    lib.TROVIKARM_ConfigJTAG(c.irPre, c.drPre);
    int r = lib.TROVIKARM_Connect();
    EXPECT_EQ(r >= 0, c.ok) << r;
    // A failing connect must report through the error callback, and a successful one must report
    // nothing.
    EXPECT_EQ(Callbacks::errors().empty(), c.ok);
  }
}

TEST(TrovikInterface, FirstTargetAccessConnectsAtAutoSpeed) {
  StateDir dir;
  TrovikLib lib;
  ASSERT_EQ(lib.TROVIKARM_OpenEx(nullptr, nullptr), nullptr);
  U32 v = 0;
  // No Connect came first; the read connects by itself.
  EXPECT_EQ(lib.TROVIKARM_ReadMem(0x08000000, 4, &v), 0);
  EXPECT_NE(v, 0u) << "the initial stack pointer";
  // 4000 is the same speed that SetSpeed(0) gives.
  EXPECT_EQ(lib.TROVIKARM_GetSpeed(), 4000u);
  // Without target voltage the first access fails with a report.
  StateDir dead;
  dead.write("a.trovik", "target_voltage = 0\n");
  Callbacks::Clear();
  ASSERT_EQ(lib.TROVIKARM_OpenEx(nullptr, Callbacks::Error), nullptr);
  // With no target voltage the read returns -1 and reports exactly once.
  EXPECT_EQ(lib.TROVIKARM_ReadMem(0x08000000, 4, &v), -1);
  EXPECT_EQ(Callbacks::errors().size(), 1u);
}

TEST(TrovikInterface, IdDataDescribesTheChain) {
  OpenProbe p("jtag_chain = 0x06413041:5 0x4BA00477:4 0x0BA00477:4\n");
  TrovikLib& lib = p.lib;
  // 8 header bytes, then 32 ID words, then 32 IR-length words.
  uint8_t rec[8 + 4 * 32 + 4 * 32];
  std::memset(rec, 0xEE, sizeof rec);
  ASSERT_EQ(lib.TROVIKARM_GetIdData(rec), 0);
  auto word = [&rec](size_t off) {
    U32 v;
    std::memcpy(&v, rec + off, 4);
    return v;
  };
  EXPECT_EQ(word(0), 3u) << "devices";
  // 5 + 4 + 4 = 13.
  EXPECT_EQ(word(4), 13u) << "total IR length";
  EXPECT_EQ(word(8), 0x06413041u);
  EXPECT_EQ(word(12), 0x4BA00477u);
  EXPECT_EQ(word(16), 0x0BA00477u);
  // The IR lengths start after the 32 ID slots, at byte 8 + 128.
  EXPECT_EQ(word(8 + 4 * 32), 5u);
  EXPECT_EQ(word(8 + 4 * 32 + 4), 4u);
  EXPECT_EQ(lib.TROVIKARM_JTAG_GetDeviceId(1), 0x4BA00477u);
  // Index 3 is past the three-device chain, so the ID is 0.
  EXPECT_EQ(lib.TROVIKARM_JTAG_GetDeviceId(3), 0u);
  lib.TROVIKARM_ConfigJTAG(9, 2);
  int ir = -1, dr = -1;
  // GetConfigData returns the IRPre and DRPre that ConfigJTAG last set.
  EXPECT_EQ(lib.TROVIKARM_GetConfigData(&ir, &dr), 0);
  EXPECT_EQ(ir, 9);
  EXPECT_EQ(dr, 2);
}

} // namespace
} // namespace sim::trovik::test
