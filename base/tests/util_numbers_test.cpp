/*
 * Runs the number parsers and formatters of the util layer against tables of inputs and expected
 * outputs. Each table row is checked in a loop that prints the input on failure. Parse cases also
 * check how far the text pointer moved and what the output holds after a failure. Format cases
 * also pass short buffers to show that the text is cut to the buffer and always ends in a
 * terminator.
 */
#include "util/util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(UtilParseInt64, ReadsSignsBasesAndStopsAtFirstNonDigit) {
  struct Case {
    const char* text;
    int defaultHex;
    int result;
    I64 value;
    int consumed;
  };
  // Whitespace, including \r\n\t, is skipped, and 0x or 0X selects hex. With defaultHex set, bare
  // digits are hex, so "10" gives 16. A sign must touch its digits, and "+" is refused.
  // 18446744073709551617 is 2^64+1 and wraps to 1.
  const Case cases[] = {
      {"  -0x1F", 0, 0, -31, 7}, {"10", 1, 0, 16, 2},
      {"10", 0, 0, 10, 2},       {"12ab", 0, 0, 12, 2},
      {"12ab", 1, 0, 0x12ab, 4}, {"\r\n\t0XfF,", 0, 0, 255, 7},
      {"- 5", 0, -1, 0, 0},      {"+5", 0, -1, 0, 0},
      {"0xg", 0, -1, 0, 0},      {"0xg", 1, -1, 0, 0},
      {"", 0, -1, 0, 0},         {"18446744073709551617", 0, 0, 1, 20}, // wraps silently
  };
  for (const Case& c : cases) {
    // The parser advances a char**; the text is only read through it.
    char* p = const_cast<char*>(c.text);
    // Sentinel: a failed parse must leave v at 12345 and consume nothing.
    I64 v = 12345;
    EXPECT_EQ(UTIL_ParseInt64(&p, &v, c.defaultHex), c.result) << c.text;
    EXPECT_EQ(p - c.text, c.consumed) << c.text;
    EXPECT_EQ(v, c.result == 0 ? c.value : 12345) << c.text;
  }
}

TEST(UtilParseHexAndInt, StoreLow32BitsOrZeroOnFailure) {
  char t1[] = "DEADBEEF1";
  char* p = t1;
  U32 u = 7;
  // Nine hex digits: the top one falls out, leaving the low 32 bits 0xEADBEEF1.
  EXPECT_EQ(UTIL_ParseHex(&p, &u), 0);
  EXPECT_EQ(u, 0xEADBEEF1u);
  char t2[] = "x";
  p = t2;
  // Unlike UTIL_ParseInt64, a failure zeroes the output, but the pointer still stays at the start.
  EXPECT_EQ(UTIL_ParseHex(&p, &u), -1);
  EXPECT_EQ(u, 0u);
  EXPECT_EQ(p, t2);
  char t3[] = "-42";
  p = t3;
  I32 i = 7;
  EXPECT_EQ(UTIL_ParseInt(&p, &i), 0);
  EXPECT_EQ(i, -42);
  p = t2;
  EXPECT_EQ(UTIL_ParseInt(&p, &i), -1);
  EXPECT_EQ(i, 0);
}

// The text is const and not advanced. No whitespace or sign is accepted, and a bare "0x" fails.
// Every failure leaves v at 99.
TEST(UtilParseU32, ParsesAtTheVeryStartOnly) {
  U32 v = 99;
  EXPECT_EQ(UTIL_ParseU32("0x1fZ", &v), 0);
  EXPECT_EQ(v, 0x1Fu);
  EXPECT_EQ(UTIL_ParseU32("123abc", &v), 0);
  EXPECT_EQ(v, 123u);
  v = 99;
  EXPECT_EQ(UTIL_ParseU32(" 1", &v), -1);
  EXPECT_EQ(UTIL_ParseU32("-1", &v), -1);
  EXPECT_EQ(UTIL_ParseU32("0x", &v), -1);
  EXPECT_EQ(v, 99u);
}

TEST(UtilFormatHex32, EightUpperCaseDigits) {
  char buf[16];
  UTIL_FormatHex32(buf, sizeof(buf), 0xBEEF);
  EXPECT_STREQ(buf, "0000BEEF");
  // A size of 5 keeps four digits and the terminator.
  UTIL_FormatHex32(buf, 5, 0x12345678);
  EXPECT_STREQ(buf, "1234");
}

std::string FormatSize(I64 n) {
  char buf[64];
  UTIL_FormatSize(n, buf, sizeof(buf));
  return buf;
}

TEST(UtilFormatSize, PicksTheLargestWholeOrHalfUnit) {
  const I64 KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024;
  struct Case {
    I64 n;
    const char* text;
  };
  // A unit is used only when the value is a whole or half multiple of it. 1536 is 1.5 KiB, while
  // 3000 (about 2.93 KiB) stays in bytes. Only ±1 takes "Byte".
  const Case cases[] = {
      {0, "0 Bytes"},
      {1, "1 Byte"},
      {2, "2 Bytes"},
      {512, "512 Bytes"},
      {1536, "1.5 KB"},
      {2048, "2 KB"},
      {3000, "3000 Bytes"},
      {MiB + MiB / 2, "1.5 MB"},
      {512 * MiB, "512 MB"},
      {GiB + GiB / 2, "1.5 GB"},
      {-1, "-1 Byte"},
      {-512, "-512 Bytes"},
      {-GiB, "-1 GB"},
      {-2048, "-2 KB"},
      // 64-bit counts keep every bit.
      {4 * GiB + 1, "4294967297 Bytes"},
      {4 * GiB, "4 GB"},
      {6 * GiB + GiB / 2, "6.5 GB"},
      {8192 * GiB, "8192 GB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatSize(c.n), c.text) << c.n;
  }
  char small[5];
  // "1.5 KB" cut to four characters plus the terminator.
  UTIL_FormatSize(1536, small, sizeof(small));
  EXPECT_STREQ(small, "1.5 ");
}

TEST(UtilFormatSizeList, JoinsListTotalsAndReturnsTheSum) {
  char buf[64];
  // With no lists the text is "-" and the sum 0.
  EXPECT_EQ(UTIL_FormatSizeList(NULL, 0, buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "-");

  // Each list ends with an all-zero row. The rows add up as first field times second, as the
  // expected sums show: 2×1024 + 1×512 = 2560.
  const UTIL_BLOCK_INFO twoK[] = {{2, 1024, 0}, {0, 0, 0}};
  const UTIL_BLOCK_INFO half[] = {{1, 512, 0}, {0, 0, 0}};
  const UTIL_BLOCK_INFO empty[] = {{0, 0, 0}};
  const UTIL_BLOCK_INFO* lists[] = {twoK, half};
  EXPECT_EQ(UTIL_FormatSizeList(lists, 2, buf, sizeof(buf)), 2560);
  EXPECT_STREQ(buf, "2 KB + 512 Bytes");

  // A NULL list counts as an empty one and formats as "0 Bytes".
  const UTIL_BLOCK_INFO* nulls[] = {NULL, empty};
  EXPECT_EQ(UTIL_FormatSizeList(nulls, 2, buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "0 Bytes + 0 Bytes");

  // The sum of a large bank does not wrap at 32 bits.
  const UTIL_BLOCK_INFO big[] = {{4096, 0x100000, 0}, {0, 0, 0}};
  const UTIL_BLOCK_INFO* bigList[] = {big};
  EXPECT_EQ(UTIL_FormatSizeList(bigList, 1, buf, sizeof(buf)), 4096ll * 0x100000);
  EXPECT_STREQ(buf, "4 GB");

  char small[8];
  // Eight bytes hold "2 KB + " and the terminator.
  UTIL_FormatSizeList(lists, 2, small, sizeof(small));
  EXPECT_STREQ(small, "2 KB + ");
}

std::string CoreName(U32 id, unsigned size = 128) {
  char buf[128];
  UTIL_GetCoreName(id, buf, size);
  return buf;
}

TEST(UtilGetCoreName, NamesFamiliesWithTheirSuffixes) {
  struct Case {
    U32 id;
    const char* name;
  };
  const Case cases[] = {
      {0x00000000, "None"},
      {0x0E0000FF, "Cortex-M4"},
      {0x0E0700FF, "Unknown Cortex-M4 like"},
      {0x0E020001, "Unknown Cortex-M4 like r0p1"},
      {0x17000000, "Unspecified"},
      {0x03000001, "Cortex-M3 r0p1"},
      {0x0300001F, "Cortex-M3 r1"},
      {0x07000113, "ARM7TDMI-S Rev.1"},
      {0x070100FF, "ARM7"},
      {0x092000FF, "ARM920T"},
      {0x096601FF, "ARM966E-S"},
      {0x080A00FF, "Cortex-A12"},
      {0x080D00FF, "Cortex-A8"},
      {0x0B7607FF, "ARM1176JF-S"},
      {0x0B0000FF, "ARM11"},
      {0x0C0200FF, "Cortex-R8"},
      {0x0D0EFFFF, "RX72N"},
      {0x0D08FFFF, "RX631"},
      {0x0D40FFFF, "RX"},
      {0x100001FF, "PowerPC (Nexus 2+)"},
      {0x1000FFFF, "PowerPC (Nexus 1)"},
      {0x110100FF, "MIPS MicroAptiv"},
      {0x1403FFFF, "Cortex-A35"},
      {0x1400FFFF, "Cortex-A53"},
      {0x15000000, "BT5511"},
      {0x16040008, "Fusion F1"},
      {0x16FFFFFF, "Unknown type"},
      {0x060100F0, "Cortex-M23 p0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CoreName(c.id), c.name) << std::hex << c.id;
  }
  // A size of 6 leaves five characters of the name.
  EXPECT_EQ(CoreName(0x03000001, 6), "Corte");
}

TEST(UtilDecodeVersion, SplitsMajorMinorAndRevisionSuffix) {
  struct Case {
    U32 v;
    int major, minor;
    const char* rev;
  };
  // The number is major×10000 + minor×100 + revision, so 79610 gives 7, 96 and revision 10.
  // Revisions 1 to 26 become the letters a to z (10 is j). Above 26, "z" is followed by the excess
  // in two digits, so 99 gives z73. Revision 0 gives no suffix.
  const Case cases[] = {
      {79610, 7, 96, "j"}, {79627, 7, 96, "z01"}, {80000, 8, 0, ""},
      {79601, 7, 96, "a"}, {79626, 7, 96, "z"},   {79699, 7, 96, "z73"},
  };
  for (const Case& c : cases) {
    UTIL_VERSION v;
    UTIL_DecodeVersion(&v, c.v);
    EXPECT_EQ(v.Major, c.major);
    EXPECT_EQ(v.Minor, c.minor);
    EXPECT_STREQ(v.acRevision, c.rev) << c.v;
  }
  UTIL_DecodeVersion(NULL, 1); // ignored
}

TEST(UtilBuildInfo, CompanyAndYear) {
  EXPECT_STREQ(UTIL_GetCompanyName(), "Kelvane");
  // The build year follows the build, so only a range is checked.
  EXPECT_GE(UTIL_GetBuildYear(), 2024);
  EXPECT_LE(UTIL_GetBuildYear(), 9999);
}

} // namespace
