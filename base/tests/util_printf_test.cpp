/*
 * Tests UTIL_snprintf and UTIL_vsnprintf from the outside. Fixed cases pin each conversion,
 * including where the output departs from printf, such as a '0' width giving blanks and the sign
 * written before the padding. Other cases cover specifiers the formatter skips, widths far beyond
 * the buffer, the size-1 cut at every buffer size, chaining through the returned pointer and the
 * advance of a caller's va_list. A seeded random run then compares the output with the C library's
 * snprintf on the part of the syntax both treat alike.
 */
#include "util/util.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <random>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

// Several cases feed the formatter what printf would reject on purpose.
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
#pragma GCC diagnostic ignored "-Wformat-overflow"

namespace {

// Formats into a 256-byte stack buffer and returns it as a string; every case here stays far below
// that size, so the bound never cuts the expected text.
template <typename... Args> std::string Fmt(const char* format, Args... args) {
  char buf[256];
  UTIL_snprintf(buf, sizeof(buf), format, args...);
  return buf;
}

TEST(UtilSnprintf, ConversionsWidthsAndPrecisions) {
  EXPECT_EQ(Fmt("%x", 255), "ff");
  EXPECT_EQ(Fmt("%X", 255), "FF");
  EXPECT_EQ(Fmt("%08X", 255), "      FF"); // the 0 is part of the width
  EXPECT_EQ(Fmt("%.8X", 255), "000000FF");
  EXPECT_EQ(Fmt("%u", 4000000000u), "4000000000");
  EXPECT_EQ(Fmt("%d", INT_MIN), "-2147483648");
  EXPECT_EQ(Fmt("%i", 0), "0");
  // The sign comes first and the blanks of the width follow it, so -42 in width 5 reads '-   42'
  // rather than printf's '  -42'.
  EXPECT_EQ(Fmt("%5d", -42), "-   42");
  EXPECT_EQ(Fmt("%.4d", -42), "-0042");
  EXPECT_EQ(Fmt("%llu", 4294967296ull), "4294967296");
  EXPECT_EQ(Fmt("%lld", LLONG_MIN), "-9223372036854775808");
  EXPECT_EQ(Fmt("%llx", 0xFEDCBA9876543210ull), "fedcba9876543210");
  EXPECT_EQ(Fmt("%llu", ULLONG_MAX), "18446744073709551615");
  EXPECT_EQ(Fmt("%ld", 7), "7");
  // %p prints the address as hexadecimal without a 0x prefix, padded with blanks to eight places.
  EXPECT_EQ(Fmt("%p", (void*)0x1234), "    1234");
  // A NULL string argument contributes no characters.
  EXPECT_EQ(Fmt("[%s]", (const char*)NULL), "[]");
  // A width is not applied to %s.
  EXPECT_EQ(Fmt("%5s", "ab"), "ab");
  EXPECT_EQ(Fmt("%c", 65), "A");
  EXPECT_EQ(Fmt("100%%"), "100%");
  EXPECT_EQ(Fmt("%.2d.%.2d", 7, 5), "07.05");
}

TEST(UtilSnprintf, UnknownAndCutConversions) {
  EXPECT_EQ(Fmt("%f|%d", 3), "|3"); // %f takes no argument
  // Only '5d' comes out: no '-' flag is honoured, and the digit and letter after it appear as
  // plain text.
  EXPECT_EQ(Fmt("%-5d", 3), "5d");
  // After a width, '%' prints nothing, unlike a bare %%.
  EXPECT_EQ(Fmt("a%5%b"), "ab");
  // A format that ends inside a specifier drops the unfinished part.
  EXPECT_EQ(Fmt("abc%"), "abc");
  EXPECT_EQ(Fmt("abc%12.3ll"), "abc");
  // The extra argument is ignored.
  EXPECT_EQ(Fmt("%s%d", "x", 1, 2), "x1");
}

TEST(UtilSnprintf, HugeWidthOrPrecisionStaysInTheBuffer) {
  char buf[16];
  // The blanks of the enormous width stop at 15, the buffer's size minus one, so the digit never
  // fits.
  UTIL_snprintf(buf, sizeof(buf), "%99999999999d", 1);
  EXPECT_EQ(std::string(buf), std::string(15, ' '));
  // Precision zeros are cut the same way: only 15 of the 40 fit.
  UTIL_snprintf(buf, sizeof(buf), "%.40u", 1);
  EXPECT_EQ(std::string(buf), std::string(15, '0'));
}

TEST(UtilSnprintf, StopsAtSizeMinusOneForEverySize) {
  const std::string full = "id=0042 name=abcdef x=FF";
  // Sizes 1 to 32 cover every cut of the 24-character result and several sizes where it fits
  // whole; the eight bytes after size act as canaries.
  for (int size = 1; size <= 32; size++) {
    std::vector<char> block(size + 8, '\x5A');
    char* end = UTIL_snprintf(block.data(), size, "id=%.4d name=%s x=%X", 42, "abcdef", 255);
    // For size 1 this is empty: only the NUL is written.
    std::string expect = full.substr(0, size - 1);
    EXPECT_EQ(std::string(block.data()), expect) << size;
    // The returned pointer is the NUL, right after the kept text.
    EXPECT_EQ(end, block.data() + expect.size());
    for (int i = size; i < size + 8; i++) {
      EXPECT_EQ(block[i], '\x5A') << "overrun, size " << size;
    }
  }
  char untouched[2] = {'q', 'q'};
  // Size 0 stores nothing, not even a NUL, and returns the buffer itself.
  EXPECT_EQ(UTIL_snprintf(untouched, 0, "abc"), untouched);
  EXPECT_EQ(untouched[0], 'q');
}

TEST(UtilSnprintf, ReturnedPointerChainsAppends) {
  char buf[12];
  // 'abc' leaves p at buf+3; '12345' fits in the remaining 9 bytes and leaves p at buf+8; the last
  // call has 4 bytes, so only 'xyz' and the NUL fit and p ends at buf+11.
  char* p = UTIL_snprintf(buf, sizeof(buf), "%s", "abc");
  p = UTIL_snprintf(p, (int)sizeof(buf) - UTIL_GetPtrDistance(p, buf), "%d", 12345);
  p = UTIL_snprintf(p, (int)sizeof(buf) - UTIL_GetPtrDistance(p, buf), "%s", "xyzuvw");
  EXPECT_STREQ(buf, "abc12345xyz");
  EXPECT_EQ(p, buf + 11);
}

void VFormat(char* buf, int size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The list goes in by address, so the conversions take their arguments from args itself.
  UTIL_vsnprintf(buf, size, format, &args);
  // The list has advanced past what the formatter consumed.
  EXPECT_EQ(va_arg(args, int), 99);
  va_end(args);
}

TEST(UtilVsnprintf, AdvancesTheCallersArgumentList) {
  char buf[32];
  // 99 has no conversion in the format; VFormat reads it back after the formatter to show the list
  // advanced by exactly two.
  VFormat(buf, sizeof(buf), "%d-%s", 1, "two", 99);
  EXPECT_STREQ(buf, "1-two");
}

} // namespace

namespace {

// Where the formatter and the C library agree (no '0' flag, no width on a
// negative number), the C library is an independent oracle.
TEST(UtilSnprintf, AgreesWithTheCLibraryOnTheSharedSubset) {
  // A fixed seed makes a failure repeat with the same format and value.
  std::mt19937_64 rng(12345);
  const char* const kConversions[] = {"u", "x", "X", "d", "llu", "llx", "llX", "lld"};
  for (int i = 0; i < 20000; i++) {
    const char* conv = kConversions[rng() % 8];
    // A leading 'l' marks the 64-bit conversions, and a final 'd' marks the signed ones.
    bool is64 = conv[0] == 'l';
    bool isSigned = conv[strlen(conv) - 1] == 'd';
    U64 raw = rng();
    int shift = (int)(rng() % 64);
    raw >>= shift; // small and large magnitudes alike
    bool negative = isSigned && (rng() & 1);
    // Negative values never get a width, and no width carries a '0' flag, which keeps to the
    // shared subset.
    int width = (negative || rng() % 3 == 0) ? 0 : (int)(rng() % 24) + 1;
    // -1 means no precision at all; 0 through 11 are written as '.N'.
    int precision = rng() % 3 == 0 ? -1 : (int)(rng() % 12);
    // The angle brackets make leading or trailing blanks part of the comparison.
    std::string format = "<%";
    if (width) {
      format += std::to_string(width);
    }
    if (precision >= 0) {
      format += "." + std::to_string(precision);
    }
    format += std::string(conv) + ">";
    char ours[128], theirs[128];
    if (is64) {
      // Signed values drop their top bit, so negating never starts from the most negative number.
      long long v = isSigned ? (long long)(raw >> 1) : (long long)raw;
      v = negative ? -v : v;
      UTIL_snprintf(ours, sizeof(ours), format.c_str(), v);
      snprintf(theirs, sizeof(theirs), format.c_str(), v);
    } else {
      int v = isSigned ? (int)((U32)raw >> 1) : (int)(U32)raw;
      v = negative ? -v : v;
      UTIL_snprintf(ours, sizeof(ours), format.c_str(), v);
      snprintf(theirs, sizeof(theirs), format.c_str(), v);
    }
    // The C library prints nothing for a zero with precision 0; this
    // formatter always prints one digit.
    if (precision == 0 &&
        std::string(theirs).find_first_of("0123456789abcdefABCDEF") == std::string::npos) {
      continue;
    }
    // ASSERT ends the loop at the first mismatch and shows its format.
    ASSERT_STREQ(ours, theirs) << format;
  }
}

} // namespace
