// The windows' logic without widgets: snapshot texts and colours, point-list
// rows, the sheet's enabling rules, number fields, Apply and the About line.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <functional>

#include "config_model.h"
#include "ini.h"
#include "status_model.h"
#include "window_channel.h"
#include "agent_for_windows.h"

namespace fs = std::filesystem;

namespace {

// Turns a state filled by one case into the texts the status window would show. The one static
// state serves every call, so each call first sets STATUS_NUM_WORDS words to zero, starting at
// Connected and stepping as through an array, and only then lets the case fill it. Without that
// clearing, words set by one case would still be set in the next. The state is then read into a
// snapshot and made into a view.
STATUS_VIEW ViewOf(void (*fill)(AGENT_STATE&)) {
  static AGENT_STATE s;
  const AGENT_WORD* w = &s.Connected;
  for (size_t i = 0; i < STATUS_NUM_WORDS; i++)
    AGENT_Set(const_cast<AGENT_WORD&>(w[i]), 0);
  fill(s);
  // The snapshot starts zeroed so that STATUS_ReadState is the only thing that puts values in it.
  STATUS_SNAPSHOT snap{};
  STATUS_ReadState(&s, &snap);
  STATUS_VIEW v;
  STATUS_MakeView(&snap, &v);
  return v;
}

// STATUS_TakeSnapshot compares the state with the snapshot it is given. It copies the state in and
// returns 1 when any word differs, and returns 0 when nothing differs. The state is static, so
// every word starts at zero.
TEST(StatusModel, SnapshotTakenOnlyWhenAWordChanged) {
  static AGENT_STATE s;
  STATUS_SNAPSHOT snap{};
  // Both the state and the snapshot are all zeros, so no word has changed and the result is 0.
  EXPECT_EQ(STATUS_TakeSnapshot(&s, &snap), 0);
  AGENT_Set(s.aReserved[7], 5);
  EXPECT_EQ(STATUS_TakeSnapshot(&s, &snap), 1);
  // aReserved[7] is the last word the snapshot holds, so a change there is caught as well.
  EXPECT_EQ(snap.aWord[STATUS_NUM_WORDS - 1], 5u);
  // The call before updated the snapshot, so the same state now counts as unchanged.
  EXPECT_EQ(STATUS_TakeSnapshot(&s, &snap), 0);
  AGENT_Set(s.Connected, 1);
  EXPECT_EQ(STATUS_TakeSnapshot(&s, &snap), 1);
  EXPECT_EQ(STATUS_SNAP(snap, Connected), 1u);
}

TEST(StatusModel, GeneralFieldsFromTheSnapshot) {
  // One row per case: a label for failures, the state it sets, the target text and colour, the
  // voltage text and colour, and the tray icon.
  struct {
    const char* what;
    void (*fill)(AGENT_STATE&);
    const char* target;
    U32 targetColor;
    const char* vtarget;
    U32 vtargetColor;
    int icon;
  } cases[] = {
      {"not connected", [](AGENT_STATE&) {}, "Debugger not started", STATUS_RGB_RED, "",
       STATUS_RGB_RED, STATUS_ICON_NOT_CONNECTED},
      {"ARM9",
       [](AGENT_STATE& s) {
         // The comma operator runs the sets in one statement. In these cases ScanLen 5 reads as
         // ARM9, while 4 or the cleared 0 reads as ARM7. VTarget is in millivolts, so 3296 is
         // shown as "3.30 V".
         AGENT_Set(s.Connected, 1), AGENT_Set(s.ScanLen, 5), AGENT_Set(s.CoreId, 0x0792603F);
         AGENT_Set(s.VTarget, 3296);
       },
       "ARM9, Core Id: 0x0792603F", STATUS_RGB_GREEN, "3.30 V", STATUS_RGB_GREEN,
       STATUS_ICON_CONNECTED},
      {"ARM7 with the open failed",
       [](AGENT_STATE& s) {
         // With OpenFailed set, the target text is red and the icon is the error one. The 999 mV
         // rounds to "1.00 V" but is expected red. The "1000 mV is green" case shows that the
         // colour is judged on the millivolts, not on the rounded text.
         AGENT_Set(s.Connected, 1), AGENT_Set(s.ScanLen, 4), AGENT_Set(s.CoreId, 0x3F0F0F0F);
         AGENT_Set(s.OpenFailed, 1), AGENT_Set(s.VTarget, 999);
       },
       "ARM7, Core Id: 0x3F0F0F0F", STATUS_RGB_RED, "1.00 V", STATUS_RGB_RED, STATUS_ICON_ERROR},
      {"carry into the volts",
       [](AGENT_STATE& s) { AGENT_Set(s.Connected, 1), AGENT_Set(s.VTarget, 3996); },
       "ARM7, Core Id: 0x00000000", STATUS_RGB_GREEN, "4.00 V", STATUS_RGB_GREEN,
       STATUS_ICON_CONNECTED},
      {"1000 mV is green",
       [](AGENT_STATE& s) { AGENT_Set(s.Connected, 1), AGENT_Set(s.VTarget, 1000); },
       "ARM7, Core Id: 0x00000000", STATUS_RGB_GREEN, "1.00 V", STATUS_RGB_GREEN,
       STATUS_ICON_CONNECTED},
  };
  // Each case builds its own view from a cleared state. The trailing << c.what names the case when
  // a check fails.
  for (const auto& c : cases) {
    STATUS_VIEW v = ViewOf(c.fill);
    EXPECT_STREQ(v.acTarget, c.target) << c.what;
    EXPECT_EQ(v.TargetColor, c.targetColor) << c.what;
    EXPECT_STREQ(v.acVTarget, c.vtarget) << c.what;
    EXPECT_EQ(v.VTargetColor, c.vtargetColor) << c.what;
    EXPECT_EQ(v.TrayIcon, c.icon) << c.what;
  }
}

// The volts are the millivolts rounded half up to hundredths, with the carry running into the
// whole volts. 4 mV is 0.4 hundredths and gives 0.00, while 5 gives 0.01. 3995 is 399.5 hundredths
// and rounds to 400, which is 4.00. 65535 gives 6553.5, rounded to 6554, which is 65.54.
TEST(StatusModel, VoltageRoundsToHundredthsWithCarry) {
  struct {
    U32 mV;
    const char* text;
  } cases[] = {{0, "0.00 V"},    {4, "0.00 V"},    {5, "0.01 V"},
               {3296, "3.30 V"}, {3994, "3.99 V"}, {3995, "4.00 V"},
               {3996, "4.00 V"}, {999, "1.00 V"},  {65535, "65.54 V"}};
  for (const auto& c : cases) {
    // 32 bytes hold the longest text in the table, "65.54 V", with room to spare.
    char ac[32];
    STATUS_FormatVoltage(c.mV, ac, sizeof(ac));
    EXPECT_STREQ(ac, c.text) << c.mV;
  }
}

// Speed 0 reads as "Auto", 0xFFFF as "Adaptive", and any other value as kHz. The semihosting
// vector is printed with eight hex digits, while the two SWI numbers use only as many upper-case
// digits as they need.
TEST(StatusModel, EndianSpeedAndSemihostingTexts) {
  STATUS_VIEW v = ViewOf([](AGENT_STATE& s) {
    AGENT_Set(s.Endian, RDIError_BigEndian), AGENT_Set(s.Speed, 0), AGENT_Set(s.SemiEnabled, 1);
    AGENT_Set(s.SemiVector, 8), AGENT_Set(s.ArmSWI, 0x123456), AGENT_Set(s.ThumbSWI, 0xAB);
  });
  EXPECT_STREQ(v.acEndian, "Big");
  EXPECT_STREQ(v.acSpeed, "Auto");
  EXPECT_EQ(v.SemiEnabled, 1);
  EXPECT_STREQ(v.acSemiVector, "0x00000008");
  EXPECT_STREQ(v.acArmSWI, "0x123456");
  EXPECT_STREQ(v.acThumbSWI, "0xAB");
  // A second view from a freshly cleared state: only the endian and speed words are set this time.
  v = ViewOf([](AGENT_STATE& s) {
    AGENT_Set(s.Endian, RDIError_LittleEndian), AGENT_Set(s.Speed, 0xFFFF);
  });
  EXPECT_STREQ(v.acEndian, "Little");
  EXPECT_STREQ(v.acSpeed, "Adaptive");
  // A speed that is neither 0 nor 0xFFFF is printed as a number followed by " kHz".
  v = ViewOf([](AGENT_STATE& s) { AGENT_Set(s.Speed, 4000); });
  EXPECT_STREQ(v.acSpeed, "4000 kHz");
}

// The status bar has three texts. A count below 1024 is in bytes; from 1024 on it is in whole KB,
// so 2048 gives 2 KB and 1048581 gives 1024 KB, with the 5 odd bytes dropped. The device text
// appears only when connected. IRLen appears only with more than one device, and the pre bits only
// then too. The last case has IRBitsBefore set but is not connected, and its third text stays
// empty.
TEST(StatusModel, StatusBarTexts) {
  struct {
    void (*fill)(AGENT_STATE&);
    const char* bar[3];
  } cases[] = {
      {[](AGENT_STATE& s) { AGENT_Set(s.DownloadCount, 1023); },
       {"1023 Bytes downloaded", "No communication", ""}},
      {[](AGENT_STATE& s) {
         // One device gives the singular "device", with no IRLen and an empty third text.
         AGENT_Set(s.DownloadCount, 2048), AGENT_Set(s.Connected, 1), AGENT_Set(s.NumDevices, 1);
       },
       {"2 KB downloaded", "1 JTAG device", ""}},
      {[](AGENT_STATE& s) {
         AGENT_Set(s.DownloadCount, 1024 * 1024 + 5), AGENT_Set(s.Connected, 1);
         AGENT_Set(s.NumDevices, 3), AGENT_Set(s.TotalIRLen, 13), AGENT_Set(s.IRBitsBefore, 4);
         AGENT_Set(s.DRBitsBefore, 1);
       },
       {"1024 KB downloaded", "3 JTAG devices, IRLen=13", "IRPre=4, DRPre=1"}},
      {[](AGENT_STATE& s) { AGENT_Set(s.IRBitsBefore, 4); },
       {"0 Bytes downloaded", "No communication", ""}},
  };
  for (const auto& c : cases) {
    STATUS_VIEW v = ViewOf(c.fill);
    for (int i = 0; i < 3; i++)
      EXPECT_STREQ(v.aacBar[i], c.bar[i]) << i;
  }
}

// The seven boxes stand for mask bits 0 to 7 without bit 5. Host mask 0xC5 has bits 0, 2, 6 and 7,
// which are boxes 0, 2, 5 and 6. Override mask 0x0A has bits 1 and 3, which are boxes 1 and 3.
TEST(StatusModel, VectorCatchBoxes) {
  // Host mask shown without override, disabled; override mask with it.
  STATUS_VIEW v = ViewOf([](AGENT_STATE& s) {
    AGENT_Set(s.ScanLen, 5), AGENT_Set(s.VCHostMask, 0xC5), AGENT_Set(s.VCOverrideMask, 0x0A);
  });
  EXPECT_EQ(v.IsARM9, 1);
  EXPECT_EQ(v.VCOverride, 0);
  // Without override the boxes show the host's mask but stay disabled.
  EXPECT_EQ(v.VectorsEnabled, 0);
  int host[7] = {1, 0, 1, 0, 0, 1, 1};
  for (int i = 0; i < 7; i++)
    EXPECT_EQ(v.abVector[i], host[i]) << STATUS_acVectorLabel[i];
  v = ViewOf([](AGENT_STATE& s) {
    AGENT_Set(s.ScanLen, 5), AGENT_Set(s.VCHostMask, 0xC5), AGENT_Set(s.VCOverrideMask, 0x0A);
    AGENT_Set(s.VCOverrideOn, 1);
  });
  // With override on, on an ARM9, the boxes show the override mask and can be changed.
  EXPECT_EQ(v.VectorsEnabled, 1);
  int over[7] = {0, 1, 0, 1, 0, 0, 0};
  for (int i = 0; i < 7; i++)
    EXPECT_EQ(v.abVector[i], over[i]) << STATUS_acVectorLabel[i];
  // On an ARM7 (ScanLen 4) the boxes stay disabled even with override on.
  v = ViewOf([](AGENT_STATE& s) { AGENT_Set(s.ScanLen, 4), AGENT_Set(s.VCOverrideOn, 1); });
  EXPECT_EQ(v.IsARM9, 0);
  EXPECT_EQ(v.VectorsEnabled, 0);
  int all[7] = {1, 1, 1, 1, 1, 1, 1};
  // Going the other way: all seven boxes give 0xDF, with bit 5 clear, and box 2 alone gives bit 2,
  // 0x04.
  EXPECT_EQ(STATUS_VectorMaskOfBoxes(all), 0xDFu);
  int sw[7] = {0, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(STATUS_VectorMaskOfBoxes(sw), 0x04u);
}

// The first cell is the row index plus one. Then come the handle, the address with eight hex
// digits, and three texts for the record's kinds. In these cases the record's last word decides
// the handle cell: 1 shows the handle alone, 2 adds the 2 in brackets, and 0 shows "---".
TEST(StatusModel, BreakpointRows) {
  struct {
    STATUS_BP_INFO bp;
    const char* cells[6];
  } cases[] = {
      {{1, 0x100, 0x131, 1, 1}, {"1", "0x0001", "0x00000100", "ARM", "Any", "Hard"}},
      {{2, 0x2000, 0x132, 0, 2}, {"1", "0x0002 (2)", "0x00002000", "THUMB", "Any", "RAM"}},
      {{3, 0x40, 0x31, 0x10, 0}, {"1", "---", "0x00000040", "ARM", "Soft", "Flash"}},
      {{4, 0, 0x113, 6, 1}, {"1", "0x0004", "0x00000000", "Unknown", "Hard, RAM", "RAM - TBS"}},
      {{5, 0, 0x20, 0x14, 1}, {"1", "0x0005", "0x00000000", "Unknown", "Flash", "Flash - TBC"}},
      {{6, 0, 0x101, 0x5, 1}, {"1", "0x0006", "0x00000000", "ARM", "Hard", "Hard - TBC"}},
      {{7, 0, 0x1, 0, 1}, {"1", "0x0007", "0x00000000", "ARM", "", "RAM"}},
  };
  for (const auto& c : cases) {
    STATUS_CELL cells[STATUS_BP_COLUMNS];
    STATUS_MakeBPRow(0, &c.bp, cells);
    for (int i = 0; i < STATUS_BP_COLUMNS; i++)
      EXPECT_STREQ(cells[i], c.cells[i]) << "handle " << c.bp.Handle << " column " << i;
  }
  // Row index 11 shows "12", because the first cell counts from one, not from zero.
  STATUS_CELL cells[STATUS_BP_COLUMNS];
  STATUS_BP_INFO bp{1, 0, 0x131, 1, 1};
  STATUS_MakeBPRow(11, &bp, cells);
  EXPECT_STREQ(cells[0], "12");
}

// An all-ones mask turns its value cell into "Any" and the mask cell into "---", for both the
// address and the data. The cell after the data mask shows 0x1A with two hex digits and 0x100 with
// three. The last cell shows 0 as "0x00".
TEST(StatusModel, WatchpointRows) {
  struct {
    STATUS_WP_INFO wp;
    const char* cells[8];
  } cases[] = {
      {{1, 0x1000, 0, 0x55, 0xFFFFFF00, 0x1A, 0xF5},
       {"1", "0x0001", "0x00001000", "0x00000000", "0x00000055", "0xFFFFFF00", "0x1A", "0xF5"}},
      {{2, 0x1000, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0x100, 0},
       {"1", "0x0002", "Any", "---", "Any", "---", "0x100", "0x00"}},
  };
  for (const auto& c : cases) {
    STATUS_CELL cells[STATUS_WP_COLUMNS];
    STATUS_MakeWPRow(0, &c.wp, cells);
    for (int i = 0; i < STATUS_WP_COLUMNS; i++)
      EXPECT_STREQ(cells[i], c.cells[i]) << "handle " << c.wp.Handle << " column " << i;
  }
}

/*********************************************************************
 * Property sheet
 */
TEST(ConfigModel, ResetRowsAndDescriptions) {
  // Each case gives a reset type, the row of the reset list it is shown in, and whether the delay
  // field is enabled. It also gives how the description starts and how it ends. Rows do not follow
  // type order: type 3 is row 0 and type 0 is row 1. Type 7 is also row 1, yet its description is
  // the no-reset one and it has no delay.
  struct {
    int type;
    int row;
    bool delay;
    const char* start;
    const char* end;
  } cases[] = {
      {3, 0, false, "No reset is performed.", "No reset is performed."},
      {0, 1, true, "The hardware RESET pin is used to reset the CPU. After reset release",
       "a bootloader needs to be started after reset."},
      {4, 2, false, "The hardware RESET pin", "delayed after reset release."},
      {5, 3, false, "The hardware RESET pin", "delayed after reset release."},
      {1, 4, true, "The hardware RESET pin is used to reset the CPU. Before doing so",
       "needs to be executed to enable JTAG access."},
      {2, 5, false, "The following sequence is executed:\n- The CPU is halted\n- A soft reset",
       "Analog Devices ADuC7xxx MCUs and works with these chips only."},
      {8, 6, false, "The following sequence is executed:\n- The CPU is halted\n- A breakpoint",
       "Atmel AT91SAM7 MCUs and works with these chips only."},
      {9, 7, false, "The hardware RESET pin is used to reset the CPU. Before doing so",
       "needs to be executed to enable JTAG access."},
      {7, 1, false, "No reset is performed.", "No reset is performed."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CONFIG_GetResetRow(c.type), c.row) << c.type;
    std::string d = CONFIG_GetResetDescription(c.type);
    // rfind with position 0 can only match at the start, so a result of 0 means the description
    // starts with the expected text.
    EXPECT_EQ(d.rfind(c.start, 0), 0u) << c.type;
    // An "ends with" check. The size test comes first, so a description shorter than the expected
    // end never gets a start position below zero.
    EXPECT_TRUE(d.size() >= strlen(c.end) &&
                d.compare(d.size() - strlen(c.end), std::string::npos, c.end) == 0)
        << c.type << ": " << d;
    AGENT_SETTINGS s{};
    s.ResetType = c.type;
    CONFIG_ENABLES e;
    CONFIG_GetEnables(&s, &e);
    EXPECT_EQ(e.ResetDelayEnabled, c.delay) << c.type;
  }
  // The description of type 4 is expected to contain no "pause".
  EXPECT_EQ(std::string(CONFIG_GetResetDescription(4)).find("pause"), std::string::npos);
}

TEST(ConfigModel, EnablingRules) {
  struct {
    const char* what;
    void (*set)(AGENT_SETTINGS&);
    // The brace lists below fill CONFIG_ENABLES in the order its fields are declared. The checks
    // then compare each field by name.
    CONFIG_ENABLES e;
  } cases[] = {
      {"USB", [](AGENT_SETTINGS& s) { s.ConnectMode = 1; }, {1, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"USB with serial",
       [](AGENT_SETTINGS& s) { s.ConnectMode = 1, s.UseSerialNo = 1; },
       {1, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"TCP/IP",
       [](AGENT_SETTINGS& s) { s.ConnectMode = 2, s.UseSerialNo = 1; },
       {0, 0, 1, 0, 0, 0, 0, 0, 0}},
      {"setup file",
       [](AGENT_SETTINGS& s) { s.ConnectMode = 2, s.UseSetupFile = 1; },
       {0, 0, 1, 1, 0, 0, 0, 0, 0}},
      {"fixed speed",
       [](AGENT_SETTINGS& s) { s.ConnectMode = 2, s.UseAutoSpeed = 0; },
       {0, 0, 1, 0, 1, 0, 0, 0, 0}},
      {"adaptive",
       [](AGENT_SETTINGS& s) { s.ConnectMode = 2, s.UseAutoSpeed = 0, s.UseAdaptive = 1; },
       {0, 0, 1, 0, 0, 0, 0, 0, 0}},
      {"chain",
       [](AGENT_SETTINGS& s) { s.ConnectMode = 2, s.MultipleTargets = 1; },
       {0, 0, 1, 0, 0, 1, 0, 0, 0}},
      {"logs",
       [](AGENT_SETTINGS& s) { s.ConnectMode = 2, s.TrovikARM_Enable = s.TrovikRDI_Enable = 1; },
       {0, 0, 1, 0, 0, 0, 0, 1, 1}},
      {"reset delay",
       [](AGENT_SETTINGS& s) { s.ConnectMode = 0, s.ResetType = 1; },
       {0, 0, 0, 0, 0, 0, 1, 0, 0}},
  };
  for (const auto& c : cases) {
    AGENT_SETTINGS s{};
    // The base has auto speed on and reset type 3, so the speed list and the delay field stay off
    // unless a case changes them. ConnectMode 0 shows none of the connection fields. Mode 2 hides
    // the serial box even with UseSerialNo set.
    s.UseAutoSpeed = 1;
    s.ResetType = 3;
    c.set(s);
    CONFIG_ENABLES e;
    CONFIG_GetEnables(&s, &e);
    EXPECT_EQ(e.SerialBoxShown, c.e.SerialBoxShown) << c.what;
    EXPECT_EQ(e.SerialFieldShown, c.e.SerialFieldShown) << c.what;
    EXPECT_EQ(e.HostFieldShown, c.e.HostFieldShown) << c.what;
    EXPECT_EQ(e.SetupEnabled, c.e.SetupEnabled) << c.what;
    EXPECT_EQ(e.SpeedListEnabled, c.e.SpeedListEnabled) << c.what;
    EXPECT_EQ(e.ChainEnabled, c.e.ChainEnabled) << c.what;
    EXPECT_EQ(e.ResetDelayEnabled, c.e.ResetDelayEnabled) << c.what;
    EXPECT_EQ(e.ARMLogEnabled, c.e.ARMLogEnabled) << c.what;
    EXPECT_EQ(e.RDILogEnabled, c.e.RDILogEnabled) << c.what;
  }
}

TEST(ConfigModel, SpeedModesPositionAndSpeedList) {
  AGENT_SETTINGS s{};
  struct {
    CONFIG_SPEED_MODE m;
    int autoSpeed, adaptive;
  } modes[] = {
      {CONFIG_SPEED_AUTO, 1, 0}, {CONFIG_SPEED_ADAPTIVE, 0, 1}, {CONFIG_SPEED_FIXED, 0, 0}};
  // Each mode is written as the two flags and reads back as the same mode. Fixed speed is the one
  // with both flags clear.
  for (const auto& m : modes) {
    CONFIG_SetSpeedMode(&s, m.m);
    EXPECT_EQ(s.UseAutoSpeed, m.autoSpeed);
    EXPECT_EQ(s.UseAdaptive, m.adaptive);
    EXPECT_EQ(CONFIG_GetSpeedMode(&s), m.m);
  }
  // Position 3 comes with IRLen 12 set by the same call.
  CONFIG_SetPosition(&s, 3);
  EXPECT_EQ(s.Position, 3);
  EXPECT_EQ(s.IRLen, 12);
  // Speed rows: 5 kHz is the first row and 12000 the last. 4500 is in no row and gives -1.
  EXPECT_EQ(CONFIG_GetSpeedRow(5), 0);
  EXPECT_EQ(CONFIG_GetSpeedRow(12000), CONFIG_NUM_SPEEDS - 1);
  EXPECT_EQ(CONFIG_GetSpeedRow(4500), -1);
}

// A number field takes plain decimal digits only. A sign, a blank, a hex prefix, any other
// character or an empty text is refused. So is a value past 2147483647, or outside the field's own
// range: speed 0 and 65535, IRLen 256. A refused text leaves the field as it was.
TEST(ConfigModel, NumberFieldsTakeOnlyDecimalNumbersInRange) {
  struct {
    CONFIG_FIELD field;
    const char* text;
    int taken;
    int value; // the field afterwards; 77 is the value before
  } cases[] = {
      {CONFIG_FIELD_USB_SERIAL, "281100001", 1, 281100001},
      {CONFIG_FIELD_USB_SERIAL, "2147483647", 1, 2147483647},
      {CONFIG_FIELD_USB_SERIAL, "2147483648", 0, 77},
      {CONFIG_FIELD_USB_SERIAL, "99999999999999999999", 0, 77},
      {CONFIG_FIELD_USB_SERIAL, "-1", 0, 77},
      {CONFIG_FIELD_USB_SERIAL, "", 0, 77},
      {CONFIG_FIELD_USB_SERIAL, "12a", 0, 77},
      {CONFIG_FIELD_USB_SERIAL, " 12", 0, 77},
      {CONFIG_FIELD_USB_SERIAL, "0x10", 0, 77},
      {CONFIG_FIELD_SPEED, "4500", 1, 4500},
      {CONFIG_FIELD_SPEED, "0", 0, 77},
      {CONFIG_FIELD_SPEED, "65535", 0, 77},
      {CONFIG_FIELD_IRLEN, "12", 1, 12},
      {CONFIG_FIELD_IRLEN, "256", 0, 77},
      {CONFIG_FIELD_RESET_DELAY, "0", 1, 0},
      {CONFIG_FIELD_RESET_DELAY, "+5", 0, 77},
  };
  for (const auto& c : cases) {
    AGENT_SETTINGS s{};
    // Every field starts at 77, so a text that is refused shows up as an unchanged 77.
    s.USBSerialNo = s.Speed = s.IRLen = s.ResetDelay = 77;
    EXPECT_EQ(CONFIG_SetNumberField(&s, c.field, c.text), c.taken) << c.text;
    // Reads back the one field the case wrote.
    int got = c.field == CONFIG_FIELD_USB_SERIAL ? s.USBSerialNo
              : c.field == CONFIG_FIELD_SPEED    ? s.Speed
              : c.field == CONFIG_FIELD_IRLEN    ? s.IRLen
                                                 : s.ResetDelay;
    EXPECT_EQ(got, c.value) << c.text;
  }
}

// The version is read as V.MM plus a letter code. 61200 gives 6 and 12. The last two digits map 1
// to 26 onto a to z. Past 26 it shows z followed by the excess in two digits: 27 gives z01, 99
// gives z73. 0 adds no letter.
TEST(ConfigModel, AboutVersionLetter) {
  struct {
    U32 v;
    const char* text;
  } cases[] = {
      {61200, "using TrovikARM.dll V6.12"},    {61201, "using TrovikARM.dll V6.12a"},
      {61226, "using TrovikARM.dll V6.12z"},   {61227, "using TrovikARM.dll V6.12z01"},
      {61299, "using TrovikARM.dll V6.12z73"}, {40000, "using TrovikARM.dll V4.00"},
  };
  for (const auto& c : cases) {
    char ac[64];
    ABOUT_FormatDLLVersion(c.v, ac, sizeof(ac));
    EXPECT_STREQ(ac, c.text) << c.v;
  }
}

/*********************************************************************
 * Working copy against the settings file
 */
class ConfigFile : public ::testing::Test {
protected:
  // One temporary folder shared by all cases of the suite. It is removed when the suite ends.
  static std::string root;
  static void SetUpTestSuite() {
    // mkdtemp fills in the X's in place. root copies the name before tmpl goes out of scope.
    char tmpl[] = "/tmp/rdiagent-gui-XXXXXX";
    root = mkdtemp(tmpl);
    // The variable is set and the folder made before SETTINGS_BindFile, and the store is set after
    // it. This is the same order the agent fuzz target's start-up uses.
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    fs::create_directories(root + "/config");
    SETTINGS_BindFile();
    CONFIG_SetStore(LINK_AgentStore()); // the sheet of the agent's own process
  }
  static void TearDownTestSuite() { fs::remove_all(root); }
  // The settings file's path as the engine names it.
  static std::string File() {
    char ac[SYS_MAX_PATH];
    INI_GetFileName(ac, sizeof(ac));
    return ac;
  }
  // Each case starts from its own settings: no file, and an empty image in
  // the engine, which keeps what it read when the file goes away.
  void SetUp() override {
    // remove_all, not remove: one case leaves a folder at this path.
    fs::remove_all(File());
    // Nor the settings a case before read: a load that cannot read the file
    // keeps those.
    SETTINGS_SetDefaults(&SETTINGS_Loaded);
    // The engine's image is emptied under its lock, so no text read by an earlier case is carried
    // into a save.
    INI_Lock();
    INI_STATE* p = INI_GetState();
    p->acImage[0] = 0;
    p->Length = 0;
    INI_Unlock();
    // The log is cleared so that a case's log checks see only its own lines.
    STATUS_ClearLog();
  }
  // The file as the engine then reads it first.
  static void WriteSettings(const std::string& text) {
    // Written in binary, so the \r\n line ends reach the file byte for byte.
    std::ofstream(File(), std::ios::binary) << text;
    INI_Lock();
    // Marks the engine to read the file again, so the next load takes these bytes instead of what
    // it holds.
    INI_GetState()->LoadState = INI_STATE_RELOAD;
    INI_Unlock();
  }
  static std::string Read(const std::string& p) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
};
std::string ConfigFile::root;

// A model just opened has nothing to apply. After the changes Apply saves, and CanApply is then
// clear again.
TEST_F(ConfigFile, ApplyWritesOnlyChangesAndRoundTrips) {
  ConfigModel m;
  m.Open();
  EXPECT_EQ(m.CanApply(), 0);
  EXPECT_EQ(m.Apply(), CONFIG_APPLY_UNCHANGED);
  m.Working().Speed = 4500;
  CONFIG_SetPosition(&m.Working(), 3);
  UTIL_CopyString(m.Working().acHostName, "bench", sizeof(m.Working().acHostName));
  EXPECT_EQ(m.CanApply(), 1);
  EXPECT_EQ(m.Apply(), CONFIG_APPLY_SAVED);
  EXPECT_EQ(m.CanApply(), 0);
  ASSERT_TRUE(fs::exists(File()));
  std::string bytes = Read(File());
  // The bytes and the write time are kept, to show that the Apply without changes below does not
  // touch the file.
  auto time = fs::last_write_time(File());
  // Apply without changes leaves the file as it was.
  EXPECT_EQ(m.Apply(), CONFIG_APPLY_UNCHANGED);
  EXPECT_EQ(Read(File()), bytes);
  EXPECT_EQ(fs::last_write_time(File()), time);
  // Loaded is first set back to the defaults, so the values checked below can only come from the
  // file.
  SETTINGS_SetDefaults(&SETTINGS_Loaded);
  SETTINGS_Load();
  EXPECT_EQ(SETTINGS_Loaded.Speed, 4500);
  EXPECT_EQ(SETTINGS_Loaded.Position, 3);
  EXPECT_EQ(SETTINGS_Loaded.IRLen, 12);
  EXPECT_STREQ(SETTINGS_Loaded.acHostName, "bench");
  // Defaults back in the working copy only until applied.
  ConfigModel m2;
  // The second model opens on the file saved above. ResetToDefaults changes only its working copy:
  // speed 1000 against the 4500 loaded, so CanApply turns on.
  m2.Open();
  m2.ResetToDefaults();
  EXPECT_EQ(m2.Working().Speed, 1000);
  EXPECT_EQ(m2.CanApply(), 1);
}

// With UseSetupFile on and the named file missing, Apply refuses, writes no settings file, and
// keeps CanApply set. Once the setup file exists, the same Apply saves.
TEST_F(ConfigFile, MissingSetupFileBlocksApply) {
  ConfigModel m;
  m.Open();
  m.Working().UseSetupFile = 1;
  UTIL_CopyString(m.Working().acSetupFile, (root + "/none.setup").c_str(), 260);
  EXPECT_EQ(m.Apply(), CONFIG_APPLY_NO_SETUP_FILE);
  EXPECT_EQ(m.CanApply(), 1);
  EXPECT_FALSE(fs::exists(File()));
  std::ofstream(root + "/none.setup") << "\n";
  EXPECT_EQ(m.Apply(), CONFIG_APPLY_SAVED);
  fs::remove(root + "/none.setup");
}

// A save that fails claims nothing: the loaded copy stays as the file has
// it, the log says so and Apply stays possible.
TEST_F(ConfigFile, FailedSaveIsReportedAndApplyStays) {
  // A folder made inside the settings path turns that path into a folder, so the save cannot write
  // the file.
  fs::create_directories(File() + "/blocked");
  ConfigModel m;
  m.Open();
  int before = SETTINGS_Loaded.Speed;
  // One more than the loaded speed, so there is a change to save.
  m.Working().Speed = before + 1;
  EXPECT_EQ(m.Apply(), CONFIG_APPLY_SAVE_FAILED);
  EXPECT_EQ(SETTINGS_Loaded.Speed, before);
  EXPECT_EQ(m.CanApply(), 1);
  char log[4096];
  STATUS_GetLog(log, sizeof(log));
  EXPECT_NE(std::string(log).find("ERROR: Could not save the settings to " + File()),
            std::string::npos)
      << log;
  // Once the folder is gone, the same working copy saves.
  fs::remove_all(File());
  EXPECT_EQ(m.Apply(), CONFIG_APPLY_SAVED);
  EXPECT_EQ(m.CanApply(), 0);
}

// A save that does not fit the engine's image writes no key at all: the file
// stays byte for byte as it was and the engine holds what it held.
// The long line leaves room for none of the keys, for all but the last, or
// for all of them.
TEST_F(ConfigFile, SaveThatDoesNotFitLeavesTheFileAsItWas) {
  // The size a whole save adds to an empty file.
  ConfigModel probe;
  probe.Open();
  probe.Working().ConnectMode = 2;
  ASSERT_EQ(probe.Apply(), CONFIG_APPLY_SAVED);
  const size_t Full = Read(File()).size();
  struct {
    const char* what;
    size_t lineSize;
    bool fits;
  } cases[] = {
      {"29,800-byte line", 29800, false},
      {"room for all keys but the last", INI_IMAGE_SIZE - Full - 8 + 1, false},
      {"room for all keys", INI_IMAGE_SIZE - Full - 8, true},
  };
  // text is "[USER]\r\nNote=\"" (14 bytes), lineSize - 9 n's, and "\"\r\n" (3 bytes), which makes
  // lineSize + 8 bytes in all. In the fitting case, text plus Full comes to exactly
  // INI_IMAGE_SIZE, and that is expected to save. One byte more is expected to fail.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp is run again by hand, because the fixture runs it only once for the whole test.
    SetUp();
    // A line of the user's in a section of its own, then the file as the
    // engine first reads it.
    std::string text = "[USER]\r\nNote=\"" + std::string(c.lineSize - 9, 'n') + "\"\r\n";
    ASSERT_EQ(text.size(), c.lineSize + 8);
    WriteSettings(text);
    ConfigModel m;
    m.Open();
    // The file has no ConnectMode, so this is the value the load fell back to.
    int before = SETTINGS_Loaded.ConnectMode;
    m.Working().ConnectMode = 2; // TCP/IP
    CONFIG_APPLY_RESULT r = m.Apply();
    if (c.fits) {
      EXPECT_EQ(r, CONFIG_APPLY_SAVED);
      EXPECT_NE(Read(File()).find("ConnectMode = 2"), std::string::npos);
      // A save that fits only has its written line checked.
      continue;
    }
    EXPECT_EQ(r, CONFIG_APPLY_SAVE_FAILED);
    EXPECT_EQ(Read(File()), text);
    EXPECT_EQ(SETTINGS_Loaded.ConnectMode, before);
    // The engine holds what the file holds (the save read it again), and
    // so does what it reads.
    INI_Lock();
    // After the failed save the engine's image has exactly the file's bytes, since the save read
    // the file again.
    EXPECT_EQ(std::string(INI_GetState()->acImage, (size_t)INI_GetState()->Length), text);
    INI_Unlock();
    // A load after the failure still gives the value from before.
    SETTINGS_Load();
    EXPECT_EQ(SETTINGS_Loaded.ConnectMode, before);
    EXPECT_EQ(m.CanApply(), 1);
  }
}

// A settings file with every key, one line of it the agent cannot take
// whole: the sheet's save of another key leaves that line, and every line
// the user did not change, byte for byte; the read says in the log what it
// could not take. Changing the key in the sheet does write it.
TEST_F(ConfigFile, SaveKeepsTheLinesOfKeysNotChanged) {
  using namespace std::string_literals;
  // Every key, each with its value. One key is spelled in lower case, so the lookup below has to
  // ignore case.
  const std::string Every = "[GENERAL]\r\nConnectMode = 1\r\nConnectIP = 0\r\nUSBPort=0\r\n"
                            "UseSerialNo = 0\r\nUSBSerialNo = 0\r\nHostName=\"bench\"\r\n"
                            "ConfigFile=\"\"\r\n[INIT]\r\nUseSetupFile = 0\r\n"
                            "SetupAfterEveryReset = 0\r\nSetupFile=\"/x/a.setup\"\r\n"
                            "[JTAG]\r\nSpeed = 4000\r\nuseautospeed = 0\r\nUseAdaptive = 0\r\n"
                            "MultipleTargets = 0\r\nPosition = 0\r\nIRLen = 0\r\n[CPU]\r\n"
                            "ResetType = 0\r\nResetDelay = 0\r\nIsBigEndian = 0\r\n[LOG]\r\n"
                            "TrovikARM_Enable = 0\r\nTrovikARM_LogFile=\"/x/arm.log\"\r\n"
                            "TrovikRDI_Enable = 0\r\nTrovikRDI_LogFile=\"/x/rdi.log\"\r\n";
  // A quoted value of n bytes. The cases use 128, 260 and 5000, which they expect the load not to
  // take whole.
  auto quoted = [](size_t n) { return "\"" + std::string(n, 'p') + "\""; };
  struct Case {
    const char* key;
    std::string value; // behind "Key="
    bool logged;       // a value not taken whole, told in the log
  } cases[] = {
      {"HostName", quoted(128), true},
      {"HostName", quoted(5000), true},
      {"HostName", "\"ab\0cd\""s, true},
      {"HostName", "\"bench", true},
      {"HostName", "bench", true},
      {"TrovikARM_LogFile", quoted(260), true},
      {"TrovikARM_LogFile", quoted(5000), true},
      {"TrovikARM_LogFile", "\"/x/a\0b.log\""s, true},
      {"TrovikARM_LogFile", "\"/x/arm.log", true},
      {"SetupFile", quoted(260), true},
      {"SetupFile", "\"/x/a.setup", true},
      {"ConfigFile", "\"c\0\""s, true},
      {"Speed", " 12\0 34"s, true},
      {"Speed", " fast", true},
      {"Speed", "", true},
      {"UseAutoSpeed", " 0\0"s, true},
      {"UseAutoSpeed", " off", true},
      {"ResetType", " \0 2"s, true},
      {"USBSerialNo", " 281100001\0"s, true},
      // Cut to the largest value as the engine reads it; the line stays.
      {"Speed", " 99999999999", false},
  };
  // Each case writes its odd line into the full file. It checks what the load logs, then saves
  // another key and expects every other byte unchanged. Last, it sets the key itself and expects
  // the odd line replaced.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value.substr(0, 40));
    SetUp();
    std::string text = Every;
    auto lower = [](std::string t) {
      for (char& ch : t)
        ch = (char)tolower((unsigned char)ch);
      return t;
    };
    // Looks first for the spaced "Key " form and then for "Key=", both in lower case. at is the
    // position of the newline in front of the key.
    size_t at = lower(text).find(lower("\n" + std::string(c.key) + " "));
    if (at == std::string::npos)
      at = lower(text).find(lower("\n" + std::string(c.key) + "="));
    ASSERT_NE(at, std::string::npos);
    size_t end = text.find("\r\n", at);
    // Replaces the whole line, without its \r\n, with "Key=" and the case's value. The embedded
    // NULs survive because the values are std::string literals.
    text.replace(at + 1, end - at - 1, std::string(c.key) + "=" + c.value);
    WriteSettings(text);

    ConfigModel m;
    m.Open();
    // 16384 bytes leave room in the log for the long values' messages.
    char log[16384];
    STATUS_GetLog(log, sizeof(log));
    // The message about the key appears exactly when the case says the value was not taken whole.
    EXPECT_EQ(std::string(log).find("The value of " + std::string(c.key) + " in the settings file"
                                    " could not be taken whole") != std::string::npos,
              c.logged)
        << log;
    // A change to another key. The expected file is the case's text with only the ConnectMode line
    // changed, so the odd line must stay byte for byte.
    m.Working().ConnectMode = 2;
    ASSERT_EQ(m.Apply(), CONFIG_APPLY_SAVED);
    std::string want = text;
    want.replace(want.find("ConnectMode = 1"), 15, "ConnectMode = 2");
    EXPECT_EQ(Read(File()), want);

    // The key changed in the sheet is written as the sheet has it.
    ConfigModel m2;
    m2.Open();
    AGENT_SETTINGS& w = m2.Working();
    std::string line;
    // Each key gets a new value and the line the save is expected to write for it. Texts are
    // written quoted with "=" and no blanks; numbers are written with " = ".
    if (strcmp(c.key, "HostName") == 0) {
      UTIL_CopyString(w.acHostName, "fixed", sizeof(w.acHostName));
      line = "HostName=\"fixed\"";
    } else if (strcmp(c.key, "TrovikARM_LogFile") == 0) {
      UTIL_CopyString(w.acTrovikARM_LogFile, "/x/fixed.log", 260);
      line = "TrovikARM_LogFile=\"/x/fixed.log\"";
    } else if (strcmp(c.key, "SetupFile") == 0) {
      UTIL_CopyString(w.acSetupFile, "/x/fixed.setup", 260);
      line = "SetupFile=\"/x/fixed.setup\"";
    } else if (strcmp(c.key, "ConfigFile") == 0) {
      UTIL_CopyString(w.acConfigFile, "/x/c", 260);
      line = "ConfigFile=\"/x/c\"";
    } else if (strcmp(c.key, "Speed") == 0) {
      w.Speed = 4321;
      line = "Speed = 4321";
    } else if (strcmp(c.key, "UseAutoSpeed") == 0) {
      // The flag is flipped, so it differs from whatever the load took it to be.
      w.UseAutoSpeed = !w.UseAutoSpeed;
      line = "UseAutoSpeed = " + std::to_string(w.UseAutoSpeed);
    } else if (strcmp(c.key, "ResetType") == 0) {
      w.ResetType = 2;
      line = "ResetType = 2";
    } else {
      w.USBSerialNo = 7;
      line = "USBSerialNo = 7";
    }
    ASSERT_EQ(m2.Apply(), CONFIG_APPLY_SAVED);
    std::string saved = Read(File());
    EXPECT_NE(saved.find("\n" + line + "\r\n"), std::string::npos) << saved;
    // The odd value must be gone from the file altogether.
    EXPECT_EQ(saved.find(std::string(c.key) + "=" + c.value), std::string::npos) << saved;
    SETTINGS_Load();
    // The file read back matches the sheet's working copy in every field.
    EXPECT_FALSE(CONFIG_Differs(&SETTINGS_Loaded, &m2.Working()));
  }
}

// The file edited between the sheet's load and its Apply (by hand, or by a
// second debugger sharing it): the Apply changes the key set in the sheet
// in the file as it is then, and every other line stays byte for byte (a
// comment, a key the agent does not know, a key the load did not find,
// a value changed since). The sheet then shows what the file holds, and so
// does the agent's next load. The old image was written back: the edits
// were lost and Speed went back to its value at the load.
TEST_F(ConfigFile, ApplyGoesIntoTheFileAsItIsWhenApplied) {
  // The file as the sheet loads it.
  const std::string AtLoad = "[GENERAL]\r\nConnectMode = 1\r\nConnectIP = 0\r\n[JTAG]\r\n"
                             "Speed = 4000\r\nUseAutoSpeed = 0\r\n";
  // The same file edited by hand before the Apply: a comment, HostName, an unknown key, Speed
  // changed to 2000, and a section of the user's.
  const std::string Edited = "; kept by hand\r\n[GENERAL]\r\nConnectMode = 1\r\nConnectIP = 0\r\n"
                             "HostName=\"bench\"\r\nExtra = 5\r\n[JTAG]\r\nSpeed = 2000\r\n"
                             "UseAutoSpeed = 0\r\n[USER]\r\nNote=\"n\"\r\n";
  struct Case {
    const char* what;
    std::function<void(AGENT_SETTINGS&)> change;
    std::string from, to; // the line the sheet's change replaces
  } cases[] = {
      {"ConnectMode set in the sheet", [](AGENT_SETTINGS& w) { w.ConnectMode = 2; },
       "ConnectMode = 1", "ConnectMode = 2"},
      {"Speed set in the sheet too", [](AGENT_SETTINGS& w) { w.Speed = 3000; }, "Speed = 2000",
       "Speed = 3000"},
      {"HostName, missing at the load", [](AGENT_SETTINGS& w) {
         UTIL_CopyString(w.acHostName, "lab", sizeof(w.acHostName));
       }, "HostName=\"bench\"", "HostName=\"lab\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    // The model loads AtLoad. The file is then overwritten directly, without WriteSettings, so the
    // engine is not told to read it again; the Apply has to find the edit by itself.
    WriteSettings(AtLoad);
    ConfigModel m;
    m.Open();
    ASSERT_EQ(m.Working().Speed, 4000);
    std::ofstream(File(), std::ios::binary | std::ios::trunc) << Edited;
    m.Change(c.change);
    ASSERT_EQ(m.Apply(), CONFIG_APPLY_SAVED);

    // The expected file is the edited one with only the sheet's line changed.
    std::string want = Edited;
    want.replace(want.find(c.from), c.from.size(), c.to);
    // A key written goes in as the first line of its section, with the
    // keys the file lacks; the file's own lines stay, in their order.
    std::string saved = Read(File());
    EXPECT_NE(saved.find("\n" + c.to + "\r\n"), std::string::npos) << saved;
    // Every other line of the expected file must appear in the saved one, each after the line
    // found before it, so lines are neither lost nor reordered. The changed line is skipped here,
    // because the save may place it first in its section; it is checked on its own above.
    size_t at = 0;
    for (size_t line = 0; line < want.size();) {
      // want ends in \r\n, so each find meets a line end; the + 2 keeps the \r\n as part of the
      // line.
      size_t end = want.find("\r\n", line) + 2;
      std::string l = want.substr(line, end - line);
      if (l == c.to + "\r\n") {
        line = end;
        continue;
      }
      size_t found = saved.find(l, at);
      EXPECT_NE(found, std::string::npos) << "lost or moved: " << l << "\n" << saved;
      if (found != std::string::npos)
        at = found + l.size();
      line = end;
    }
    // The speed from the load must not come back.
    EXPECT_EQ(saved.find("Speed = 4000"), std::string::npos) << saved;
    // The sheet and the agent hold what the file holds now.
    AGENT_SETTINGS now;
    // After the Apply, the agent's loaded copy and the sheet's working copy agree. Both have the
    // file's 2000 unless the case set 3000, and "bench" unless the case set "lab".
    SETTINGS_GetLoadedCopy(&now);
    EXPECT_FALSE(CONFIG_Differs(&now, &m.Working()));
    EXPECT_EQ(m.Working().Speed, c.to == "Speed = 3000" ? 3000 : 2000);
    EXPECT_STREQ(m.Working().acHostName, c.to == "HostName=\"lab\"" ? "lab" : "bench");
    EXPECT_EQ(m.CanApply(), 0);
    // One more edit by hand, after the save. The next load must read the file as it is now.
    saved.replace(saved.find("ConnectIP = 0"), 13, "ConnectIP = 7");
    std::ofstream(File(), std::ios::binary | std::ios::trunc) << saved;
    SETTINGS_Load();
    EXPECT_EQ(SETTINGS_Loaded.ConnectIP, 7) << "a load after an edit reads the file as it is";
  }
}

// A file without keys: a save writes every key, the changed one and the
// ones the file lacks, and reads back as the sheet had them.
TEST_F(ConfigFile, SaveWritesTheKeysTheFileLacks) {
  // A file with only the user's section. The save writes every key the file lacks, with the
  // working copy's values: default Speed 1000, UseAutoSpeed 1 and an empty HostName. The user's
  // Note stays.
  WriteSettings("[USER]\r\nNote=\"n\"\r\n");
  ConfigModel m;
  m.Open();
  m.Working().ConnectMode = 2;
  ASSERT_EQ(m.Apply(), CONFIG_APPLY_SAVED);
  std::string saved = Read(File());
  for (const char* key : {"ConnectMode = 2", "Speed = 1000", "UseAutoSpeed = 1", "HostName=\"\"",
                          "TrovikRDI_LogFile=\"", "Note=\"n\""})
    EXPECT_NE(saved.find(key), std::string::npos) << key << "\n" << saved;
}

// The sheet's save over files as users keep them, byte for byte: lines the
// user did not change keep their bytes (an indented first key keeps its
// blanks, a key in a repeated section stays where it is and is read from
// there), new lines take the file's own line end, and a value set in the
// sheet is written even when it equals the default the load fell back to.
TEST_F(ConfigFile, SaveOfFileVariantsKeepsWhatTheUserDidNotChange) {
  const std::string Every = "[GENERAL]\r\nConnectMode = 1\r\nConnectIP = 0\r\nUSBPort=0\r\n"
                            "UseSerialNo = 0\r\nUSBSerialNo = 0\r\nHostName=\"bench\"\r\n"
                            "ConfigFile=\"\"\r\n[INIT]\r\nUseSetupFile = 0\r\n"
                            "SetupAfterEveryReset = 0\r\nSetupFile=\"/x/a.setup\"\r\n"
                            "[JTAG]\r\nSpeed = 4000\r\nUseAutoSpeed = 0\r\nUseAdaptive = 0\r\n"
                            "MultipleTargets = 0\r\nPosition = 0\r\nIRLen = 0\r\n[CPU]\r\n"
                            "ResetType = 0\r\nResetDelay = 0\r\nIsBigEndian = 0\r\n[LOG]\r\n"
                            "TrovikARM_Enable = 0\r\nTrovikARM_LogFile=\"/x/arm.log\"\r\n"
                            "TrovikRDI_Enable = 0\r\nTrovikRDI_LogFile=\"/x/rdi.log\"\r\n";
  // Replaces the first occurrence. A text that is not found fails the check and comes back
  // unchanged.
  auto Replace = [](std::string t, const std::string& from, const std::string& to) {
    size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? t : t.replace(at, from.size(), to);
  };
  // Drops every \r, giving the file with LF line ends only.
  auto LF = [](std::string t) {
    std::string out;
    for (char c : t)
      if (c != '\r')
        out += c;
    return out;
  };
  auto SetTCP = [](ConfigModel& m) { m.Change([](AGENT_SETTINGS& s) { s.ConnectMode = 2; }); };
  auto SetUSB = [](ConfigModel& m) { m.Change([](AGENT_SETTINGS& s) { s.ConnectMode = 1; }); };
  // Sets the speed through the number field, as typing it into the sheet would.
  auto TypeSpeed = [](const char* t) {
    return [t](ConfigModel& m) {
      m.Change([t](AGENT_SETTINGS& s) { CONFIG_SetNumberField(&s, CONFIG_FIELD_SPEED, t); });
    };
  };
  // The first key of GENERAL is now an indented ConnectIP, with ConnectMode after it.
  const std::string Indented =
      Replace(Every, "ConnectMode = 1\r\nConnectIP = 0\r\n", "  ConnectIP = 0\r\nConnectMode = 1\r\n");
  // IRLen is taken out of the first JTAG section and put, indented and with the value 8, in a
  // second JTAG section at the end.
  const std::string Repeated =
      Replace(Every, "IRLen = 0\r\n", "") + "[JTAG]\r\n  IRLen = 8\r\n";
  const std::string BadSpeed = Replace(Every, "Speed = 4000", "Speed = fast");
  struct Case {
    const char* what;
    std::string before;
    std::function<void(ConfigModel&)> change;
    CONFIG_APPLY_RESULT result;
    std::string after;
  } cases[] = {
      {"indented first key", Indented, SetTCP, CONFIG_APPLY_SAVED,
       Replace(Indented, "[GENERAL]\r\n  ConnectIP = 0\r\nConnectMode = 1\r\n",
               "[GENERAL]\r\nConnectMode = 2\r\n  ConnectIP = 0\r\n")},
      {"LF only", LF(Every), SetTCP, CONFIG_APPLY_SAVED,
       Replace(LF(Every), "ConnectMode = 1", "ConnectMode = 2")},
      {"LF only, a key missing", Replace(LF(Every), "UseAdaptive = 0\n", ""), SetTCP,
       CONFIG_APPLY_SAVED,
       Replace(Replace(LF(Every), "UseAdaptive = 0\n", ""), "ConnectMode = 1", "ConnectMode = 2")
           .replace(LF(Every).find("[JTAG]\n") + 7, 0, "UseAdaptive = 0\n")},
      {"key in a repeated section", Repeated, SetTCP, CONFIG_APPLY_SAVED,
       Replace(Repeated, "ConnectMode = 1", "ConnectMode = 2")},
      {"unreadable value, another change", BadSpeed, SetTCP, CONFIG_APPLY_SAVED,
       Replace(BadSpeed, "ConnectMode = 1", "ConnectMode = 2")},
      {"unreadable value set to the default", BadSpeed, TypeSpeed("1000"), CONFIG_APPLY_SAVED,
       Replace(Replace(BadSpeed, "Speed = fast\r\n", ""), "[JTAG]\r\n",
               "[JTAG]\r\nSpeed = 1000\r\n")},
      {"whole value set to itself", Every, SetUSB, CONFIG_APPLY_UNCHANGED, Every},
      {"whole value typed as it is", Every, TypeSpeed("4000"), CONFIG_APPLY_UNCHANGED, Every},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    WriteSettings(c.before);
    ConfigModel m;
    m.Open();
    c.change(m);
    // CanApply before the Apply must already say whether a save will happen.
    EXPECT_EQ(m.CanApply(), c.result == CONFIG_APPLY_SAVED ? 1 : 0);
    ASSERT_EQ(m.Apply(), c.result);
    EXPECT_EQ(Read(File()), c.after);
    EXPECT_EQ(m.CanApply(), 0);
    // What the file now holds reads back as the sheet had it.
    ConfigModel m2;
    m2.Open();
    // A second model opened on the saved file loads what the first one's working copy had.
    EXPECT_FALSE(CONFIG_Differs(&m2.Loaded(), &m.Working()));
  }
  // The key of the repeated section is read from it.
  SetUp();
  WriteSettings(Repeated);
  ConfigModel m;
  m.Open();
  // The IRLen of the second JTAG section is the one loaded.
  EXPECT_EQ(m.Loaded().IRLen, 8);
}

// Reset Config sets every key: a line the load could not take whole is
// written with its default too.
TEST_F(ConfigFile, ResetConfigRepairsALineNotTakenWhole) {
  // The load cannot read "fast" and falls back to the default speed.
  WriteSettings("[JTAG]\r\nSpeed = fast\r\n");
  ConfigModel m;
  m.Open();
  // The load fell back to the defaults: nothing differs but the line.
  m.ResetToDefaults();
  // ResetToDefaults counts as a change here, even though every value equals what was loaded. The
  // save then replaces the bad line with "Speed = 1000".
  EXPECT_EQ(m.CanApply(), 1);
  ASSERT_EQ(m.Apply(), CONFIG_APPLY_SAVED);
  std::string saved = Read(File());
  EXPECT_EQ(saved.find("fast"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\nSpeed = 1000\r\n"), std::string::npos) << saved;
}

} // namespace

/*********************************************************************
 * What each side takes from the channel
 */
namespace {
// A packet with the given type, kind and argument, 1 in the header's second word, and Body bytes
// of 'x' behind the header.
std::vector<char> Msg(uint32_t Type, uint32_t Kind = 0, uint32_t Arg = 0, size_t Body = 0) {
  std::vector<char> Payload(Body, 'x');
  return WINCH_Make(WINCH_HEADER{Type, 1, Kind, Arg}, Payload.data(), Body);
}
// The Apply is zeroed before the defaults go in, so every byte the defaults do not write is zero.
WINCH_SHEET_APPLY GoodApply() {
  WINCH_SHEET_APPLY a;
  memset(&a, 0, sizeof(a));
  SETTINGS_SetDefaults(&a.Working);
  return a;
}
} // namespace

// Every packet of the window is checked against the size its type has and
// the range of each field the agent takes, one byte short or long too. An
// Apply whose HostName filled its field without a NUL was copied into the
// settings file's save and read past the agent's data.
TEST(WindowChannel, TheAgentTakesOnlyWellFormedPacketsOfTheWindow) {
  const size_t H = sizeof(WINCH_HEADER);
  struct Case {
    const char* what;
    std::vector<char> msg;
    bool taken;
  } cases[] = {
      {"up", Msg(WINCH_UP), true},
      {"up with a byte more", Msg(WINCH_UP, 0, 0, 1), false},
      {"no window", Msg(WINCH_NO_WINDOW), true},
      {"sheet done", Msg(WINCH_SHEET_DONE), true},
      {"box answer No", Msg(WINCH_BOX_ANSWER, 0, SYS_IDNO), true},
      {"box answer 0", Msg(WINCH_BOX_ANSWER, 0, 0), false},
      {"box answer 8", Msg(WINCH_BOX_ANSWER, 0, 8), false},
      {"action override on", Msg(WINCH_ACTION, WINCH_ACTION_OVERRIDE, 1), true},
      {"action override 2", Msg(WINCH_ACTION, WINCH_ACTION_OVERRIDE, 2), false},
      {"action vectors 0xDF", Msg(WINCH_ACTION, WINCH_ACTION_VECTORS, 0xDF), true},
      {"action vectors with bit 5", Msg(WINCH_ACTION, WINCH_ACTION_VECTORS, 0x20), false},
      {"action vectors with bit 8", Msg(WINCH_ACTION, WINCH_ACTION_VECTORS, 0x100), false},
      {"action clear log", Msg(WINCH_ACTION, WINCH_ACTION_CLEAR_LOG), true},
      {"action config", Msg(WINCH_ACTION, WINCH_ACTION_CONFIG), true},
      {"action hidden", Msg(WINCH_ACTION, WINCH_ACTION_HIDDEN, 1), true},
      {"action of no kind", Msg(WINCH_ACTION, 99), false},
      {"action with a payload", Msg(WINCH_ACTION, WINCH_ACTION_CLEAR_LOG, 0, 4), false},
      {"call DLL version", Msg(WINCH_CALL, WINCH_CALL_DLL_VERSION), true},
      {"call probe config", Msg(WINCH_CALL, WINCH_CALL_PROBE_CONFIG), true},
      {"call of no kind", Msg(WINCH_CALL, 0), false},
      {"call Apply without settings", Msg(WINCH_CALL, WINCH_CALL_APPLY), false},
      {"hello", WINCH_MakeHello(), true},
      {"a type of the agent's", Msg(WINCH_STATE, 0, 0, sizeof(STATUS_SNAPSHOT)), false},
      {"a type of no one's", Msg(7777), false},
      {"a header short", std::vector<char>(H - 1, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WINCH_HEADER h;
    EXPECT_EQ(WINCH_CheckFromWindow(c.msg.data(), c.msg.size(), &h), c.taken ? 1 : 0);
  }
  // The Apply: whole, a byte short or long, and each text filling its
  // field without a NUL.
  WINCH_SHEET_APPLY a = GoodApply();
  // Builds an Apply of w. It then drops Cut bytes from the end or adds More zero bytes, and
  // returns what the agent's check makes of the packet.
  auto apply = [](const WINCH_SHEET_APPLY& w, size_t Cut = 0, size_t More = 0) {
    std::vector<char> v = WINCH_Make(WINCH_HEADER{WINCH_CALL, 3, WINCH_CALL_APPLY, 1}, &w,
                                     sizeof(w));
    v.resize(v.size() - Cut + More);
    WINCH_HEADER h;
    return WINCH_CheckFromWindow(v.data(), v.size(), &h);
  };
  EXPECT_EQ(apply(a), 1);
  EXPECT_EQ(apply(a, 1), 0);
  EXPECT_EQ(apply(a, 0, 1), 0);
  struct Text {
    const char* what;
    size_t offset, size;
  } texts[] = {
      {"HostName", offsetof(AGENT_SETTINGS, acHostName), sizeof(a.Working.acHostName)},
      {"ConfigFile", offsetof(AGENT_SETTINGS, acConfigFile), sizeof(a.Working.acConfigFile)},
      {"SetupFile", offsetof(AGENT_SETTINGS, acSetupFile), sizeof(a.Working.acSetupFile)},
      {"TrovikARM_LogFile", offsetof(AGENT_SETTINGS, acTrovikARM_LogFile),
       sizeof(a.Working.acTrovikARM_LogFile)},
      {"TrovikRDI_LogFile", offsetof(AGENT_SETTINGS, acTrovikRDI_LogFile),
       sizeof(a.Working.acTrovikRDI_LogFile)},
  };
  // Each text filled with 'h' and no NUL is refused. With its last byte set to NUL, the longest
  // text the field holds is taken.
  for (const Text& t : texts) {
    SCOPED_TRACE(t.what);
    WINCH_SHEET_APPLY w = GoodApply();
    char* p = (char*)&w.Working + t.offset;
    memset(p, 'h', t.size);
    EXPECT_EQ(apply(w), 0);
    p[t.size - 1] = 0; // the longest text the field holds
    EXPECT_EQ(apply(w), 1);
  }
}

// The window's decoding of the agent's packets: sizes, counts and texts.
TEST(WindowChannel, TheWindowTakesOnlyWellFormedPacketsOfTheAgent) {
  // A points header of nBP and nWP, then room for exactly that many records plus Extra bytes. So
  // -1 is a byte short and 1 a byte more.
  auto points = [](uint32_t nBP, uint32_t nWP, long Extra) {
    WINCH_POINTS_HEADER c{nBP, nWP};
    std::vector<char> Records(sizeof(STATUS_BP_INFO) * nBP + sizeof(STATUS_WP_INFO) * nWP + 64);
    Records.resize((size_t)((long)Records.size() - 64 + Extra));
    return WINCH_Make(WINCH_HEADER{WINCH_POINTS, 0, 0, 0}, &c, sizeof(c), Records.data(),
                      Records.size());
  };
  // The bytes go in as they are, so a log's closing NUL has to be part of Bytes.
  auto log = [](const std::string& Bytes) {
    return WINCH_Make(WINCH_HEADER{WINCH_LOG, 0, 0, 5}, Bytes.data(), Bytes.size());
  };
  WINCH_SHEET_OPEN o;
  memset(&o, 0, sizeof(o));
  auto sheet = [](const WINCH_SHEET_OPEN& x) {
    return WINCH_Make(WINCH_HEADER{WINCH_SHEET, 2, 0, 0}, &x, sizeof(x));
  };
  WINCH_SHEET_OPEN NoNul = o;
  memset(NoNul.acSettingsFile, 'f', sizeof(NoNul.acSettingsFile));
  WINCH_SHEET_OPEN HostNoNul = o;
  memset(HostNoNul.Defaults.acHostName, 'h', sizeof(HostNoNul.Defaults.acHostName));
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::vector<char> msg;
    bool taken;
  } cases[] = {
      {"hello", WINCH_MakeHello(), true},
      {"state", Msg(WINCH_STATE, 0, 0, sizeof(STATUS_SNAPSHOT)), true},
      {"state a byte short", Msg(WINCH_STATE, 0, 0, sizeof(STATUS_SNAPSHOT) - 1), false},
      {"state a byte long", Msg(WINCH_STATE, 0, 0, sizeof(STATUS_SNAPSHOT) + 1), false},
      {"log", log("line\r\n\0"s), true},
      {"log without its NUL", log("line"), false},
      {"log with a NUL inside", log("a\0b\0"s), false},
      {"empty log packet", log(""), false},
      {"points", points(2, 3, 0), true},
      {"points a record short", points(2, 3, -1), false},
      {"points with more", points(2, 3, 1), false},
      {"points past the bound", points(STATUS_MAX_POINTS + 1, 0, 0), false},
      {"box", WINCH_MakeBox(4, 0, "caption", "text"), true},
      {"box without its NUL", Msg(WINCH_BOX, 0, 0, 8), false},
      {"sheet", sheet(o), true},
      {"sheet with a file name without NUL", sheet(NoNul), false},
      {"sheet with a default text without NUL", sheet(HostNoNul), false},
      {"raise", Msg(WINCH_RAISE), true},
      {"raise with a payload", Msg(WINCH_RAISE, 0, 0, 1), false},
      {"result", Msg(WINCH_RESULT, 0, 0, 12), true},
      {"a type of the window's", Msg(WINCH_UP), false},
      {"longer than any packet", Msg(WINCH_RESULT, 0, 0, WINCH_MAX_PACKET), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WINCH_FROM_AGENT m;
    EXPECT_EQ(WINCH_DecodeFromAgent(c.msg.data(), c.msg.size(), &m), c.taken ? 1 : 0);
  }
  // A decoded box gives its caption and text as strings without their closing NULs.
  WINCH_FROM_AGENT m;
  std::vector<char> b = WINCH_MakeBox(4, 0, "caption", "text");
  ASSERT_EQ(WINCH_DecodeFromAgent(b.data(), b.size(), &m), 1);
  EXPECT_EQ(m.Caption, "caption");
  EXPECT_EQ(m.Text, "text");
}

// The layout each side says first: this build's is its own, any other
// (another version, another size of a record, no HELLO at all) is not.
TEST(WindowChannel, OnlyThisBuildsLayoutIsOwn) {
  std::vector<char> Hello = WINCH_MakeHello();
  EXPECT_EQ(WINCH_IsOwnLayout(Hello.data(), Hello.size(), nullptr), 1);
  WINCH_LAYOUT l = WINCH_OwnLayout();
  // i = -2 changes the magic, -1 the version, and 0 upward each record size in turn. None of these
  // layouts is taken as this build's own, yet Got still receives the version the packet stated.
  for (int i = -2; i < WINCH_NUM_SIZES; i++) {
    WINCH_LAYOUT Other = l;
    if (i == -2)
      Other.Magic++;
    else if (i == -1)
      Other.Version++;
    else
      Other.aSize[i]++;
    std::vector<char> v = WINCH_Make(WINCH_HEADER{WINCH_HELLO, 0, 0, 0}, &Other, sizeof(Other));
    WINCH_LAYOUT Got;
    EXPECT_EQ(WINCH_IsOwnLayout(v.data(), v.size(), &Got), 0) << i;
    EXPECT_EQ(Got.Version, Other.Version);
  }
  std::vector<char> Up = Msg(WINCH_UP);
  // A packet that is no HELLO is not this layout, and neither is a HELLO one byte short.
  EXPECT_EQ(WINCH_IsOwnLayout(Up.data(), Up.size(), nullptr), 0);
  std::vector<char> Short(Hello.begin(), Hello.end() - 1);
  EXPECT_EQ(WINCH_IsOwnLayout(Short.data(), Short.size(), nullptr), 0);
}
