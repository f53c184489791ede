/*
 * Checks the bounded copy, append, length, comparison and character helpers of UTIL with fixed
 * cases. Copy and append run through a helper that places the buffer among canary bytes at every
 * size from 1 to 24. This shows both the size-1 cut and that nothing outside the buffer is
 * written. Other cases cover NULL and zero-size arguments, case folding limited to ASCII, byte
 * comparison past a NUL and the cursor movement of the whitespace skippers.
 */
#include "util/util.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

namespace {

// Runs a bounded writer on a buffer of each size from 1 to 24 that sits
// inside a larger canary-filled block, and checks that nothing outside the
// size was touched and that the text is the expected prefix.
template <typename Writer> void CheckBoundedForEverySize(const std::string& full, Writer write) {
  for (unsigned size = 1; size <= 24; size++) {
    std::vector<char> block(size + 16, '\x5A');
    // The buffer starts eight bytes into the block, so canaries sit both before and after it and
    // an underrun shows as plainly as an overrun.
    char* buf = block.data() + 8;
    write(buf, size);
    // Size 1 expects an empty string, since only the NUL fits.
    std::string expect = full.substr(0, size - 1);
    EXPECT_EQ(std::string(buf), expect) << "size " << size;
    for (unsigned i = 0; i < 8; i++) {
      EXPECT_EQ(block[i], '\x5A') << "underrun, size " << size;
      EXPECT_EQ(buf[size + i], '\x5A') << "overrun, size " << size;
    }
  }
}

TEST(UtilCopyString, StopsAtSizeMinusOneForEverySize) {
  CheckBoundedForEverySize("abcdefghijklmnop", [](char* buf, unsigned size) {
    UTIL_CopyString(buf, "abcdefghijklmnop", size);
  });
  char buf[4];
  // Four bytes hold three characters and the NUL.
  UTIL_CopyString(buf, "abcdef", sizeof(buf));
  EXPECT_STREQ(buf, "abc");
}

TEST(UtilCopyString, NullArgumentsAndZeroSizeWriteNothing) {
  char buf[4] = {'x', 'y', 'z', 0};
  // A NULL source, a zero size and a NULL destination each return without writing, so the old text
  // survives all three calls.
  UTIL_CopyString(buf, NULL, sizeof(buf));
  UTIL_CopyString(buf, "abc", 0);
  UTIL_CopyString(NULL, "abc", 4);
  EXPECT_STREQ(buf, "xyz");
}

TEST(UtilCopyStringN, CopiesAtMostNCharacters) {
  char buf[16];
  UTIL_CopyStringN(buf, "abcdef", 3, sizeof(buf));
  EXPECT_STREQ(buf, "abc");
  // The count of 10 is capped by the destination size of 4, leaving three characters.
  UTIL_CopyStringN(buf, "abcdef", 10, 4);
  EXPECT_STREQ(buf, "abc");
  // A count of 0 still writes the terminating NUL, which empties the buffer.
  UTIL_CopyStringN(buf, "abcdef", 0, sizeof(buf));
  EXPECT_STREQ(buf, "");
}

TEST(UtilAppendString, StopsAtSizeMinusOneForEverySize) {
  CheckBoundedForEverySize("12abcdefghijklmnop", [](char* buf, unsigned size) {
    // The destination first holds '12' cut to the same size, so at sizes 1 and 2 no room is left
    // for the append.
    UTIL_CopyString(buf, "12", size);
    UTIL_AppendString(buf, "abcdefghijklmnop", (int)size);
  });
  CheckBoundedForEverySize("12abcdef", [](char* buf, unsigned size) {
    UTIL_CopyString(buf, "12", size);
    // Only the first 6 source characters are appended, so the full text is '12abcdef'.
    UTIL_AppendStringN(buf, "abcdefghijklmnop", 6, (int)size);
  });
}

TEST(UtilAppendString, FullOrUnterminatedDestinationGetsNothing) {
  char buf[4] = {'a', 'b', 'c', 0};
  // Three characters plus the NUL already fill the 4 bytes, so nothing is added.
  UTIL_AppendString(buf, "x", sizeof(buf));
  EXPECT_STREQ(buf, "abc");
  char raw[4] = {'a', 'b', 'c', 'd'}; // no terminator inside the buffer
  // With no NUL within DestSize, nothing at all is written, not even a terminator.
  UTIL_AppendString(raw, "x", sizeof(raw));
  EXPECT_EQ(memcmp(raw, "abcd", 4), 0);
}

TEST(UtilStringLen, CountsUpToTheNulOrTheLimit) {
  EXPECT_EQ(UTIL_GetStringLen("abc"), 3u);
  EXPECT_EQ(UTIL_GetStringLen(""), 0u);
  // The limit caps the count even when the string is longer.
  EXPECT_EQ(UTIL_GetStringLenN("abcdef", 4), 4u);
  EXPECT_EQ(UTIL_GetStringLenN("ab", 4), 2u);
}

TEST(UtilCompareNoCase, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(UTIL_CompareStringNoCase("ABC", "abc"), 0);
  EXPECT_LT(UTIL_CompareStringNoCase("abc", "abd"), 0);
  EXPECT_LT(UTIL_CompareStringNoCase("ab", "abc"), 0);
  EXPECT_GT(UTIL_CompareStringNoCase("abd", "ABC"), 0);
  // Bytes outside ASCII are compared as they stand: 0xE4 matches itself but is not folded onto
  // 0xC4.
  EXPECT_EQ(UTIL_CompareStringNoCase("\xE4", "\xE4"), 0);
  EXPECT_NE(UTIL_CompareStringNoCase("\xE4", "\xC4"), 0);
  // Bytes above 0x7F count as signed values, so they sort before ASCII.
  EXPECT_LT(UTIL_CompareStringNoCase("\xE4", "a"), 0);

  // Only the first five characters are compared, so the differing sixth does not count.
  EXPECT_EQ(UTIL_CompareStringNoCaseN("SPEEDx", "speedy", 5), 0);
  EXPECT_NE(UTIL_CompareStringNoCaseN("SPEEDx", "speedy", 6), 0);
  EXPECT_EQ(UTIL_CompareStringNoCaseN("ab", "AB", 10), 0); // stops at a common NUL
}

TEST(UtilCompareMem, ComparesExactlyNBytesPastNul) {
  // The NUL in the middle does not end the comparison; the third byte decides.
  EXPECT_EQ(UTIL_CompareMem("a\0b", "a\0b", 3), 0);
  EXPECT_LT(UTIL_CompareMem("a\0b", "a\0c", 3), 0);
  EXPECT_GT(UTIL_CompareMem("\xF0", "\x10", 1), 0); // unsigned
  // Case folding also continues past the NUL.
  EXPECT_EQ(UTIL_CompareMemNoCase("Reg\0X", "REG\0x", 5), 0);
  EXPECT_NE(UTIL_CompareMemNoCase("Reg\0X", "REG\0y", 5), 0);
}

TEST(UtilCharacters, ClassifyAndConvert) {
  char s[] = "A/b\\C/d";
  // Every '/' is replaced, not only the first.
  UTIL_ReplaceChar(s, '/', '\\');
  EXPECT_STREQ(s, "A\\b\\C\\d");
  UTIL_ToLowerString(s);
  EXPECT_STREQ(s, "a\\b\\c\\d");
  EXPECT_EQ(UTIL_ToLower('Q'), 'q');
  // '[' follows 'Z' in ASCII and is left alone; only A to Z change.
  EXPECT_EQ(UTIL_ToLower('['), '[');
  // A non-ASCII byte comes back unchanged, as an unsigned value.
  EXPECT_EQ(UTIL_ToLowerChar('\xC4'), 0xC4);
  EXPECT_EQ(UTIL_IsDigit('7'), 1);
  EXPECT_EQ(UTIL_IsDigit('a'), 0);
  EXPECT_EQ(UTIL_GetHexDigitValue('f'), 15);
  EXPECT_EQ(UTIL_GetHexDigitValue('A'), 10);
  // A non-hex character gives -1, which UTIL_ParseInt64 tests as below zero.
  EXPECT_EQ(UTIL_GetHexDigitValue('g'), -1);
  EXPECT_EQ(UTIL_FindChar("abc=d", '='), 3);
  EXPECT_EQ(UTIL_FindChar("abc", '='), -1);
  char buf[8];
  // The distance is absolute, so the order of the arguments does not matter.
  EXPECT_EQ(UTIL_GetPtrDistance(buf, buf + 5), 5);
  EXPECT_EQ(UTIL_GetPtrDistance(buf + 5, buf), 5);
}

TEST(UtilSkipWhiteSpace, SkipsBlanksTabsAndLineEnds) {
  char text[] = " \t\r\n x";
  char* p = text;
  EXPECT_EQ(UTIL_SkipWhiteSpace(&p), 'x');
  // The cursor is left on the first non-blank character, not past it.
  EXPECT_EQ(p, text + 5);
  p = text;
  // EatWhiteSpace behaves the same from the same start.
  EXPECT_EQ(UTIL_EatWhiteSpace(&p), 'x');
}

} // namespace
