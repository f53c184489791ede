/*
 * Status window texts from the snapshot.
 */
#include "status_model.h"

#include <string.h>

// Each label pairs by index with the bit at the same position in STATUS_aVectorBit, so "I" is bit
// 6 and "F" is bit 7.
const char* const STATUS_acVectorLabel[STATUS_NUM_VECTORS] = {"R", "U", "S", "P", "D", "I", "F"};
// Vector 0x14 is reserved: its bit 5 has no box.
const int STATUS_aVectorBit[STATUS_NUM_VECTORS] = {0, 1, 2, 3, 4, 6, 7};

const char* const STATUS_acBPColumn[STATUS_BP_COLUMNS] = {"#",    "Handle",     "Address",
                                                          "Mode", "Permission", "Implementation"};
// Widths pair by index with STATUS_acBPColumn, just as the watchpoint widths below pair with
// STATUS_acWPColumn.
const int STATUS_aBPColumnWidth[STATUS_BP_COLUMNS] = {20, 70, 87, 60, 125, 138};
const char* const STATUS_acWPColumn[STATUS_WP_COLUMNS] = {"#",    "Handle",   "Addr", "AddrMask",
                                                          "Data", "DataMask", "Ctrl", "CtrlMask"};
const int STATUS_aWPColumnWidth[STATUS_WP_COLUMNS] = {20, 65, 83, 83, 83, 83, 46, 53};

void STATUS_FormatVoltage(U32 mV, char* sBuffer, unsigned BufferSize) {
  // Round to hundredths first, so a carry reaches the volts (3996 mV is 4.00 V).
  U32 cV = (mV + 5) / 10;
  // The %.2u pads the hundredths, so 1005 mV gives cV 101 and prints "1.01 V", not "1.1 V".
  UTIL_snprintf(sBuffer, BufferSize, "%u.%.2u V", cV / 100, cV % 100);
}

// The inverse of the unpacking loop in STATUS_MakeView: ticking only boxes 5 and 6 ("I", "F")
// gives bits 6 and 7, a mask of 0xC0.
U32 STATUS_VectorMaskOfBoxes(const int abVector[STATUS_NUM_VECTORS]) {
  U32 Mask = 0;
  for (int i = 0; i < STATUS_NUM_VECTORS; i++) {
    if (abVector[i])
      Mask |= 1u << STATUS_aVectorBit[i];
  }
  return Mask;
}

void STATUS_MakeView(const STATUS_SNAPSHOT* pSnap, STATUS_VIEW* v) {
  const STATUS_SNAPSHOT& s = *pSnap;
  // Zeroing leaves every text empty until written, which is why aacBar[2] needs no else branch
  // further down.
  memset(v, 0, sizeof(*v));
  int Connected = STATUS_SNAP(s, Connected) != 0;
  int Failed = STATUS_SNAP(s, OpenFailed) != 0;
  v->IsARM9 = STATUS_SNAP(s, ScanLen) == 5;
  // A missing connection outranks a failed open, so OpenFailed only picks the icon once Connected
  // is set.
  v->TrayIcon =
      !Connected ? STATUS_ICON_NOT_CONNECTED : (Failed ? STATUS_ICON_ERROR : STATUS_ICON_CONNECTED);
  if (Connected) {
    UTIL_snprintf(v->acTarget, sizeof(v->acTarget), "%s, Core Id: 0x%.8X",
                  v->IsARM9 ? "ARM9" : "ARM7", STATUS_SNAP(s, CoreId));
    v->TargetColor = Failed ? STATUS_RGB_RED : STATUS_RGB_GREEN;
    U32 mV = STATUS_SNAP(s, VTarget);
    STATUS_FormatVoltage(mV, v->acVTarget, sizeof(v->acVTarget));
    // Any target voltage below 1000 mV shows red, so 999 mV reads "1.00 V" yet is still red, since
    // the colour tests the unrounded value.
    v->VTargetColor = mV < 1000 ? STATUS_RGB_RED : STATUS_RGB_GREEN;
  } else {
    UTIL_CopyString(v->acTarget, "Debugger not started", sizeof(v->acTarget));
    v->TargetColor = STATUS_RGB_RED;
    v->VTargetColor = STATUS_RGB_RED;
  }
  UTIL_CopyString(v->acEndian, STATUS_SNAP(s, Endian) == RDIError_BigEndian ? "Big" : "Little",
                  sizeof(v->acEndian));
  U32 Speed = STATUS_SNAP(s, Speed);
  if (Speed == 0)
    UTIL_CopyString(v->acSpeed, "Auto", sizeof(v->acSpeed));
  else if (Speed == 0xFFFF)
    UTIL_CopyString(v->acSpeed, "Adaptive", sizeof(v->acSpeed));
  else
    UTIL_snprintf(v->acSpeed, sizeof(v->acSpeed), "%u kHz", Speed);
  v->VCOverride = STATUS_SNAP(s, VCOverrideOn) != 0;
  // With the override on, the boxes show the override mask; otherwise they mirror the host's mask.
  U32 Mask = v->VCOverride ? STATUS_SNAP(s, VCOverrideMask) : STATUS_SNAP(s, VCHostMask);
  for (int i = 0; i < STATUS_NUM_VECTORS; i++)
    v->abVector[i] = (Mask >> STATUS_aVectorBit[i]) & 1;
  // The boxes can be edited only when the override is on and ScanLen is 5.
  v->VectorsEnabled = v->VCOverride && v->IsARM9;
  v->SemiEnabled = STATUS_SNAP(s, SemiEnabled) != 0;
  UTIL_snprintf(v->acSemiVector, sizeof(v->acSemiVector), "0x%.8X", STATUS_SNAP(s, SemiVector));
  UTIL_snprintf(v->acArmSWI, sizeof(v->acArmSWI), "0x%.6X", STATUS_SNAP(s, ArmSWI));
  UTIL_snprintf(v->acThumbSWI, sizeof(v->acThumbSWI), "0x%.2X", STATUS_SNAP(s, ThumbSWI));
  U32 Count = STATUS_SNAP(s, DownloadCount);
  // Kilobytes are truncated: 1536 bytes shows "1 KB downloaded", while 1023 stays in bytes.
  if (Count < 1024)
    UTIL_snprintf(v->aacBar[0], sizeof(v->aacBar[0]), "%u Bytes downloaded", Count);
  else
    UTIL_snprintf(v->aacBar[0], sizeof(v->aacBar[0]), "%u KB downloaded", Count / 1024);
  if (!Connected)
    UTIL_CopyString(v->aacBar[1], "No communication", sizeof(v->aacBar[1]));
  else if (STATUS_SNAP(s, NumDevices) < 2)
    UTIL_CopyString(v->aacBar[1], "1 JTAG device", sizeof(v->aacBar[1]));
  else
    UTIL_snprintf(v->aacBar[1], sizeof(v->aacBar[1]), "%u JTAG devices, IRLen=%u",
                  STATUS_SNAP(s, NumDevices), STATUS_SNAP(s, TotalIRLen));
  if (Connected && STATUS_SNAP(s, IRBitsBefore) >= 1)
    UTIL_snprintf(v->aacBar[2], sizeof(v->aacBar[2]), "IRPre=%u, DRPre=%u",
                  STATUS_SNAP(s, IRBitsBefore), STATUS_SNAP(s, DRBitsBefore));
}

/*********************************************************************
 * Point lists
 */
static void _AddPart(char* s, unsigned Size, const char* sPart) {
  if (s[0])
    UTIL_AppendString(s, ", ", (int)Size);
  UTIL_AppendString(s, sPart, (int)Size);
}

void STATUS_MakeBPRow(int Index, const STATUS_BP_INFO* p, STATUS_CELL aCell[STATUS_BP_COLUMNS]) {
  const unsigned n = sizeof(STATUS_CELL);
  UTIL_snprintf(aCell[0], n, "%d", Index + 1);
  if (p->UseCnt == 0)
    UTIL_CopyString(aCell[1], "---", n);
  else if (p->UseCnt == 1)
    UTIL_snprintf(aCell[1], n, "0x%.4X", p->Handle);
  else
    UTIL_snprintf(aCell[1], n, "0x%.4X (%u)", p->Handle, p->UseCnt);
  UTIL_snprintf(aCell[2], n, "0x%.8X", p->Addr);
  U32 Mode = p->Type & 3;
  UTIL_CopyString(aCell[3], Mode == 1 ? "ARM" : (Mode == 2 ? "THUMB" : "Unknown"), n);
  aCell[4][0] = 0;
  // RAM and Flash bits together collapse to one word: Type 0x031 gives "Soft", 0x131 gives "Any",
  // while 0x111 goes to the else branch and gives "Hard, RAM".
  if ((p->Type & 0x30) == 0x30) {
    UTIL_CopyString(aCell[4], p->Type < 0x100 ? "Soft" : "Any", n);
  } else {
    if (p->Type >= 0x100)
      _AddPart(aCell[4], n, "Hard");
    if (p->Type & 0x10)
      _AddPart(aCell[4], n, "RAM");
    if (p->Type & 0x20)
      _AddPart(aCell[4], n, "Flash");
  }
  // Bit 0 wins over bit 4. For example, ImpFlags 0x15 gives "Hard", and because bit 2 is set, " -
  // TBC" is added.
  const char* sImp = (p->ImpFlags & 1) ? "Hard" : ((p->ImpFlags & 0x10) ? "Flash" : "RAM");
  UTIL_CopyString(aCell[5], sImp, n);
  // Bits 1 and 2 together give TBS; bit 2 alone gives TBC.
  if ((p->ImpFlags & 6) == 6)
    UTIL_AppendString(aCell[5], " - TBS", (int)n);
  else if (p->ImpFlags & 4)
    UTIL_AppendString(aCell[5], " - TBC", (int)n);
}

static void _ValueAndMask(U32 Value, U32 Mask, char* sValue, char* sMask, unsigned n) {
  // An all-ones mask is shown as "Any" with "---", and the value is then not shown at all.
  if (Mask == 0xFFFFFFFFu) {
    UTIL_CopyString(sValue, "Any", n);
    UTIL_CopyString(sMask, "---", n);
  } else {
    UTIL_snprintf(sValue, n, "0x%.8X", Value);
    UTIL_snprintf(sMask, n, "0x%.8X", Mask);
  }
}

void STATUS_MakeWPRow(int Index, const STATUS_WP_INFO* p, STATUS_CELL aCell[STATUS_WP_COLUMNS]) {
  const unsigned n = sizeof(STATUS_CELL);
  // Rows are numbered from 1 while Index counts from 0.
  UTIL_snprintf(aCell[0], n, "%d", Index + 1);
  UTIL_snprintf(aCell[1], n, "0x%.4X", p->Handle);
  _ValueAndMask(p->Addr, p->AddrMask, aCell[2], aCell[3], n);
  _ValueAndMask(p->Data, p->DataMask, aCell[4], aCell[5], n);
  // The .2 precision is only a minimum, so a Ctrl value above 0xFF prints with more digits.
  UTIL_snprintf(aCell[6], n, "0x%.2X", p->Ctrl);
  UTIL_snprintf(aCell[7], n, "0x%.2X", p->CtrlMask);
}

