/*
 * UTIL: number parsing at a text cursor and the display texts for sizes,
 * hexadecimal values, CPU cores and probe-DLL versions.
 */
#include "util/util.h"

#include <string.h>

/* Block lists come from the probe DLL's device records as three 32-bit
 * words per entry. */
static_assert(sizeof(UTIL_BLOCK_INFO) == 12, "UTIL_BLOCK_INFO layout");

#ifndef KV_COMPANY_NAME
// The text UTIL_GetCompanyName returns when the build defines no KV_COMPANY_NAME of its own.
#define KV_COMPANY_NAME "Kelvane"
#endif

// Reads from a local copy of the cursor: blanks are skipped, then an optional '-', then an
// optional 0x or 0X prefix that switches to hexadecimal. DefaultHex makes hexadecimal the base
// even without the prefix. On -1, neither *ps nor *pValue changes. Example: '  -0x1F,' gives -31
// and leaves the cursor on ','. With DefaultHex 0, '12ab' gives 12 and stops at 'a'.
int UTIL_ParseInt64(char** ps, I64* pValue, int DefaultHex) {
  char* s = *ps;
  int IsNegative = 0;
  int IsHex = DefaultHex ? 1 : 0;
  UTIL_SkipWhiteSpace(&s);
  if (*s == '-') {
    IsNegative = 1;
    s++;
  }
  // The prefix is consumed before the digit check, so '0x' with no hex digit after it fails even
  // though the '0' alone would be a number.
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    IsHex = 1;
    s += 2;
  }
  // At least one digit of the chosen base must follow; a '+' sign is not accepted.
  if (IsHex ? UTIL_GetHexDigitValue((U8)*s) < 0 : !UTIL_IsDigit((U8)*s)) {
    return -1;
  }
  /* Numbers too large for 64 bits wrap; accumulate unsigned so that the wrap
   * is defined. */
  U64 v = 0;
  for (;;) {
    int d = IsHex ? UTIL_GetHexDigitValue((U8)*s) : (UTIL_IsDigit((U8)*s) ? *s - '0' : -1);
    if (d < 0) {
      break;
    }
    // A worked wrap: hex '10000000000000000', a 1 and sixteen zeros, is 2^64 and ends as 0.
    v = v * (IsHex ? 16u : 10u) + (U64)d;
    s++;
  }
  if (IsNegative) {
    // Negation works on the unsigned value, so '-5' becomes 2^64-5, which reads back as -5 once
    // stored as I64.
    v = 0 - v;
  }
  *pValue = (I64)v;
  *ps = s;
  return 0;
}

// Hexadecimal even without 0x, so '1F' gives 31. Only the low 32 bits are kept, which turns '-1'
// into 0xFFFFFFFF. On failure *pValue is 0 and the cursor stays put.
int UTIL_ParseHex(char** ps, U32* pValue) {
  I64 v;
  int r = UTIL_ParseInt64(ps, &v, 1);
  *pValue = (r == 0) ? (U32)v : 0;
  return r;
}

// Decimal unless prefixed with 0x. The low 32 bits are kept as a signed value, going through U32
// so the cut is well defined: '4294967295' and '-1' both give -1. On failure *pValue is 0.
int UTIL_ParseInt(char** ps, I32* pValue) {
  I64 v;
  int r = UTIL_ParseInt64(ps, &v, 0);
  *pValue = (r == 0) ? (I32)(U32)(U64)v : 0;
  return r;
}

// Unlike the cursor parsers, this skips no blanks and takes no sign, and any text after the digits
// is ignored, so '12abc' succeeds with 12. Values wrap modulo 2^32. On failure *pValue keeps its
// old value.
int UTIL_ParseU32(const char* s, U32* pValue) {
  U32 v = 0;
  if (s == NULL) {
    return -1;
  }
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s += 2;
    if (UTIL_GetHexDigitValue((U8)*s) < 0) {
      return -1;
    }
    for (int d; (d = UTIL_GetHexDigitValue((U8)*s)) >= 0; s++) {
      v = v * 16u + (U32)d;
    }
  } else {
    if (!UTIL_IsDigit((U8)*s)) {
      return -1;
    }
    for (; UTIL_IsDigit((U8)*s); s++) {
      v = v * 10u + (U32)(*s - '0');
    }
  }
  *pValue = v;
  return 0;
}

void UTIL_FormatHex32(char* sBuffer, unsigned BufferSize, U32 v) {
  // The size is clamped to the int range the formatter takes. '%.8X' always gives eight upper-case
  // digits, so 0x1F becomes '0000001F'.
  UTIL_snprintf(sBuffer, (int)(BufferSize > 0x7FFFFFFFu ? 0x7FFFFFFFu : BufferSize), "%.8X", v);
}

void UTIL_FormatSize(I64 NumBytes, char* sBuffer, unsigned BufferSize) {
  /* Each unit is tried whole first, then in halves ("1.5 KB"); the half form
   * only from one whole unit up, so 512 bytes stay "512 Bytes". Counts are
   * kept in 64 bits throughout: sizes above 4 GiB are common for flash
   * images and memory maps. */
  static const struct {
    int Shift;
    const char* sUnit;
  } _aUnit[] = {{30, "GB"}, {20, "MB"}, {10, "KB"}};
  // Clamped for the same int parameter as in UTIL_FormatHex32.
  int Size = (int)(BufferSize > 0x7FFFFFFFu ? 0x7FFFFFFFu : BufferSize);
  // Zero needs its own case: it is an exact multiple of every unit, so the loop would print '0
  // GB'.
  if (NumBytes == 0) {
    UTIL_snprintf(sBuffer, Size, "%d Bytes", 0);
    return;
  }
  // The magnitude is taken in unsigned arithmetic, so the most negative I64 gives 2^63 instead of
  // overflowing.
  U64 Magnitude = NumBytes < 0 ? 0 - (U64)NumBytes : (U64)NumBytes;
  const char* sSign = NumBytes < 0 ? "-" : "";
  for (unsigned i = 0; i < sizeof(_aUnit) / sizeof(_aUnit[0]); i++) {
    int Shift = _aUnit[i].Shift;
    U64 Whole = Magnitude >> Shift;
    // All low bits clear means an exact count of this unit. 3145728 gives '3 MB'; 2048 gives '2
    // KB' once GB and MB have failed.
    if ((Magnitude & ((1ull << Shift) - 1)) == 0) {
      UTIL_snprintf(sBuffer, Size, "%s%llu %s", sSign, (unsigned long long)Whole, _aUnit[i].sUnit);
      return;
    }
    /* Negative counts get whole units or bytes only. */
    if (NumBytes > 0 && (Magnitude & ((1ull << (Shift - 1)) - 1)) == 0 && Whole >= 1) {
      UTIL_snprintf(sBuffer, Size, "%s%llu.%d %s", sSign, (unsigned long long)Whole, 5,
                    _aUnit[i].sUnit);
      return;
    }
  }
  // The singular form is used only for a magnitude of exactly one, so -1 prints '-1 Byte'.
  UTIL_snprintf(sBuffer, Size, "%s%llu Byte%s", sSign, (unsigned long long)Magnitude,
                Magnitude == 1 ? "" : "s");
}

// Sums each block list, formats each sum with UTIL_FormatSize, joins the sums with ' + ' and
// returns the grand total in bytes. Example: lists of 64 KB and 1.5 KB give '64 KB + 1.5 KB' and
// 67072. A NULL papList or a NULL list counts as 0 bytes.
I64 UTIL_FormatSizeList(const UTIL_BLOCK_INFO* const* papList, int NumLists, char* sBuffer,
                        unsigned BufferSize) {
  char acSize[64];
  I64 Total = 0;
  int Size = (int)(BufferSize > 0x7FFFFFFFu ? 0x7FFFFFFFu : BufferSize);
  // With no buffer or a zero size, nothing is written and 0 is returned without any sums being
  // computed.
  if (sBuffer == NULL || Size == 0) {
    return 0;
  }
  char* p = sBuffer;
  *p = 0;
  for (int i = 0; i < NumLists; i++) {
    I64 ListBytes = 0;
    const UTIL_BLOCK_INFO* pInfo = papList ? papList[i] : NULL;
    for (; pInfo && pInfo->NumBlocks; pInfo++) {
      // Each product is taken in 64 bits, so 8192 blocks of 1 MiB, 8 GiB in all, do not wrap at 32
      // bits.
      ListBytes += (I64)pInfo->NumBlocks * (I64)pInfo->BlockSize;
    }
    Total += ListBytes;
    UTIL_FormatSize(ListBytes, acSize, sizeof(acSize));
    // Room is what remains after the text so far. Each call returns the address of its NUL, so the
    // next piece overwrites it; once the buffer is full, each later call stores only a NUL.
    int Room = Size - UTIL_GetPtrDistance(p, sBuffer);
    p = UTIL_snprintf(p, Room, "%s%s", i ? " + " : "", acSize);
  }
  // No list at all, or a buffer that kept no text, shows '-' and reports 0.
  if (NumLists <= 0 || sBuffer[0] == 0) {
    UTIL_CopyString(sBuffer, "-", (unsigned)Size);
    return 0;
  }
  return Total;
}

/* Tables of names picked by an exact core identifier. */
typedef struct {
  U32 Id;
  const char* sName;
} _CORE_NAME;

// A linear search where the first equal Id wins; sOther, which may be NULL, is the answer when
// nothing matches.
static const char* _FindName(const _CORE_NAME* pTable, unsigned Num, U32 Id, const char* sOther) {
  for (unsigned i = 0; i < Num; i++) {
    if (pTable[i].Id == Id) {
      return pTable[i].sName;
    }
  }
  return sOther;
}

#define _COUNTOF(a) (sizeof(a) / sizeof((a)[0]))

// Keyed on the whole CoreId, so an identifier with any other low bits gets the caller's fallback
// name instead.
static const _CORE_NAME _aCortexA[] = {{0x080800FF, "Cortex-A7"},
                                       {0x080900FF, "Cortex-A9"},
                                       {0x080A00FF, "Cortex-A12"},
                                       {0x080B00FF, "Cortex-A15"},
                                       {0x080C00FF, "Cortex-A17"}};
static const _CORE_NAME _aArm11[] = {
    {0x0B3602FF, "ARM1136J"},    {0x0B3603FF, "ARM1136J-S"}, {0x0B3606FF, "ARM1136JF"},
    {0x0B3607FF, "ARM11JF-S"},   {0x0B36FFFF, "ARM1136"},    {0x0B56FFFF, "ARM1156"},
    {0x0B7602FF, "ARM1176J"},    {0x0B7603FF, "ARM1176J-S"}, {0x0B7606FF, "ARM1176JF"},
    {0x0B7607FF, "ARM1176JF-S"}, {0x0B76FFFF, "ARM1176"}};
// Keyed on the SubFamily byte only; two keys share one name.
static const _CORE_NAME _aRx[] = {
    {0x00, "RX610"}, {0x01, "RX62N"}, {0x02, "RX62T"}, {0x03, "RX63N"}, {0x04, "RX630"},
    {0x05, "RX631"}, {0x08, "RX631"}, {0x06, "RX621"}, {0x07, "RX62G"}, {0x0A, "RX66T"},
    {0x0B, "RX72T"}, {0x0C, "RX66N"}, {0x0D, "RX72M"}, {0x0E, "RX72N"}, {0x0F, "RX660"},
    {0x10, "RX210"}, {0x11, "RX21A"}, {0x12, "RX220"}, {0x13, "RX230"}, {0x14, "RX231"},
    {0x15, "RX23T"}, {0x17, "RX26T"}, {0x20, "RX111"}, {0x21, "RX110"}, {0x22, "RX113"},
    {0x23, "RX130"}, {0x24, "RX140"}, {0x25, "RX13T"}, {0x30, "RX64M"}, {0x31, "RX71M"}};
static const _CORE_NAME _aCortexM4Like[] = {{0x0E0000FF, "Cortex-M4"},  {0x0E0100FF, "Cortex-M7"},
                                            {0x0E0200FF, "Cortex-M33"}, {0x0E0300FF, "Cortex-M55"},
                                            {0x0E0400FF, "STAR"},       {0x0E0500FF, "Cortex-M85"},
                                            {0x0E0600FF, "Cortex-M52"}};
// Also keyed on the SubFamily byte; these names are suffixes appended after 'ARM9'.
static const _CORE_NAME _aArm9[] = {{0x00, "TDMI"}, {0x20, "20T"}, {0x22, "22T"}, {0x26, "26EJ"},
                                    {0x46, "46E"},  {0x66, "66E"}, {0x68, "68E"}};
static const _CORE_NAME _aCortexA64[] = {{0x1401FFFF, "Cortex-A57"}, {0x1402FFFF, "Cortex-A72"},
                                         {0x1403FFFF, "Cortex-A35"}, {0x1404FFFF, "Cortex-R52"},
                                         {0x1405FFFF, "Cortex-A55"}, {0x1406FFFF, "Cortex-A32"}};
static const _CORE_NAME _aXtensa[] = {{0x16040000, "Xtensa LX7"}, {0x16040001, "HiFi 1"},
                                      {0x16040002, "HiFi 3"},     {0x16040003, "HiFi 3z"},
                                      {0x16040004, "HiFi 4"},     {0x16040005, "HiFi 5"},
                                      {0x16040008, "Fusion F1"}};

// Splits CoreId into family (bits 31-24), subfamily (23-16), variant (15-8), revision (7-4) and
// patch (3-0). The family picks a main name and a sub name; then a suffix follows, Cortex style '
// rNpM' or classic style '-S' and ' Rev.N', where a nibble of 15 prints nothing. Example:
// 0x03000021 gives 'Cortex-M3 r2p1', and 0x07000130 gives 'ARM7TDMI-S Rev.3'.
void UTIL_GetCoreName(U32 CoreId, char* sBuffer, unsigned BufferSize) {
  enum { _SUFFIX_NONE, _SUFFIX_CORTEX, _SUFFIX_CLASSIC };
  char acMain[32] = "";
  char acSub[16] = "";
  char acVariant[8] = "";
  char acRev[8] = "";
  char acPatch[8] = "";
  char acAll[256];
  const char* sMain = NULL;
  const char* sSub = NULL;
  int Suffix = _SUFFIX_NONE;
  U32 Family = CoreId >> 24;
  U32 SubFamily = (CoreId >> 16) & 0xFF;
  U32 Variant = (CoreId >> 8) & 0xFF;
  U32 Rev = (CoreId >> 4) & 0xF;
  U32 Patch = CoreId & 0xF;

  // Every family above 22 reads 'Unspecified'.
  if (CoreId > 0x16FFFFFF) {
    UTIL_CopyString(sBuffer, "Unspecified", BufferSize);
    return;
  }
  switch (Family) {
  case 0:
    sMain = "None";
    break;
  case 1:
    sMain = "Cortex-M1";
    Suffix = _SUFFIX_CORTEX;
    break;
  case 2:
    sMain = "Coldfire";
    break;
  case 3:
    sMain = "Cortex-M3";
    Suffix = _SUFFIX_CORTEX;
    break;
  case 4:
    sMain = "Simulator";
    break;
  case 5:
    sMain = "XScale";
    break;
  case 6:
    // SubFamily 1 selects the M23; any other value reads as M0.
    sMain = SubFamily == 1 ? "Cortex-M23" : "Cortex-M0";
    Suffix = _SUFFIX_CORTEX;
    break;
  case 7:
    sMain = "ARM7";
    // Only SubFamily 0 has a sub name; other ARM7 values show 'ARM7' plus the suffix.
    sSub = SubFamily == 0 ? "TDMI" : NULL;
    Suffix = _SUFFIX_CLASSIC;
    break;
  case 8:
    // Only sSub is set, so the main part stays empty and the whole name comes from the table or
    // its fallback.
    sSub = _FindName(_aCortexA, _COUNTOF(_aCortexA), CoreId, "Cortex-A8");
    break;
  case 9:
    sMain = "ARM9";
    // An unknown SubFamily yields NULL, which later becomes an empty sub name.
    sSub = _FindName(_aArm9, _COUNTOF(_aArm9), SubFamily, NULL);
    Suffix = _SUFFIX_CLASSIC;
    break;
  case 10:
    sMain = "ARM10";
    break;
  case 11:
    sMain = _FindName(_aArm11, _COUNTOF(_aArm11), CoreId, "ARM11");
    break;
  case 12:
    sMain = SubFamily == 1   ? "Cortex-R5"
            : SubFamily == 2 ? "Cortex-R8"
            : SubFamily == 3 ? "Cortex-R7"
                             : "Cortex-R4";
    break;
  case 13:
    // The table applies only when the low 16 bits are all ones; any other RX identifier is plain
    // 'RX'.
    sMain = (CoreId & 0xFFFF) == 0xFFFF ? _FindName(_aRx, _COUNTOF(_aRx), SubFamily, "RX") : "RX";
    break;
  case 14:
    sMain = _FindName(_aCortexM4Like, _COUNTOF(_aCortexM4Like), CoreId, "Unknown Cortex-M4 like");
    Suffix = _SUFFIX_CORTEX;
    break;
  case 15:
    sMain = "Cortex-A5";
    Suffix = _SUFFIX_CORTEX;
    break;
  case 16:
    // An odd Variant other than 0xFF marks Nexus 2+.
    sMain = (Variant != 0xFF && (Variant & 1)) ? "PowerPC (Nexus 2+)" : "PowerPC (Nexus 1)";
    break;
  case 17:
    sMain = SubFamily == 0   ? "MIPS M4K"
            : SubFamily == 1 ? "MIPS MicroAptiv"
            : SubFamily == 2 ? "MIPS M14K"
                             : "MIPS";
    break;
  case 18:
    sMain = "8051";
    break;
  case 19:
    sMain = "RISC-V";
    break;
  case 20:
    sSub = _FindName(_aCortexA64, _COUNTOF(_aCortexA64), CoreId, "Cortex-A53");
    break;
  case 21:
    sSub = "BT5511";
    break;
  default: /* 22, the last family below the "Unspecified" limit */
    sSub = _FindName(_aXtensa, _COUNTOF(_aXtensa), CoreId, "Unknown type");
    break;
  }
  // The parts are copied into fixed arrays, so a name longer than 31 or 15 characters would be
  // cut; NULL becomes empty.
  UTIL_CopyString(acMain, sMain ? sMain : "", sizeof(acMain));
  UTIL_CopyString(acSub, sSub ? sSub : "", sizeof(acSub));
  if (Suffix == _SUFFIX_CORTEX) {
    if (Rev != 15) {
      UTIL_snprintf(acRev, sizeof(acRev), "r%u", Rev);
    }
    if (Patch != 15) {
      UTIL_snprintf(acPatch, sizeof(acPatch), "p%u", Patch);
    }
  } else if (Suffix == _SUFFIX_CLASSIC) {
    // Variant 1 adds '-S' only for the classic families.
    if (Variant == 1) {
      UTIL_CopyString(acVariant, "-S", sizeof(acVariant));
    }
    if (Rev != 15) {
      UTIL_snprintf(acRev, sizeof(acRev), "Rev.%u", Rev);
    }
  }
  // p is left on the NUL, so the suffix, when there is one, continues the same text.
  char* p = UTIL_snprintf(acAll, sizeof(acAll), "%s%s%s", acMain, acSub, acVariant);
  if (acRev[0] || acPatch[0]) {
    UTIL_snprintf(p, (int)sizeof(acAll) - UTIL_GetPtrDistance(p, acAll), " %s%s", acRev, acPatch);
  }
  // The name is built in the 256-byte scratch buffer first, then cut to the caller's size.
  UTIL_CopyString(sBuffer, acAll, BufferSize);
}

// Major is version / 10000 and Minor the next two digits; the last two select the revision.
// Example: 79610 gives 7, 96 and 'j'. Values 1 to 26 map to 'a' to 'z'; above that comes 'z' plus
// the two digits of the excess, so 79628 gives 'z02'. A 0 leaves the revision empty.
void UTIL_DecodeVersion(UTIL_VERSION* pVersion, U32 Version) {
  if (pVersion == NULL) {
    return;
  }
  U32 r = Version % 100;
  pVersion->Major = (int)(Version / 10000);
  pVersion->Minor = (int)((Version / 100) % 100);
  // Clearing all four bytes also supplies the NUL after the longest revision, which has three
  // characters.
  memset(pVersion->acRevision, 0, sizeof(pVersion->acRevision));
  if (r >= 1 && r <= 26) {
    pVersion->acRevision[0] = (char)('a' + r - 1);
  } else if (r > 26) {
    pVersion->acRevision[0] = 'z';
    pVersion->acRevision[1] = (char)('0' + (r - 26) / 10);
    pVersion->acRevision[2] = (char)('0' + (r - 26) % 10);
  }
}

// Returns a literal, so the pointer stays valid for the whole run.
const char* UTIL_GetCompanyName(void) {
  return KV_COMPANY_NAME;
}

int UTIL_GetBuildYear(void) {
  /* __DATE__ is "Mmm dd yyyy": the year is its last four characters. */
  static const char _acDate[] = __DATE__;
  // sizeof counts the NUL, so 12 - 5 = 7 is the index where the four-digit year begins.
  const char* s = _acDate + sizeof(_acDate) - 5;
  return (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
}
