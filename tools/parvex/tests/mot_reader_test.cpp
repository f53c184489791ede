/*
 * Tests MOT_Load for S-record files through the same helpers, with "in.srec" as the file. Data
 * comes from S1, S2 and S3 records with 16-, 24- and 32-bit addresses. Header, count and end
 * records add no bytes, and records after an end record are still read. A file not starting with
 * an S-record gives -4, and a bad record gives -5 naming its line.
 */
#include "readers.h"

#include "parvex_test_util.h"
#include "reader_test_util.h"

#include <gtest/gtest.h>

using namespace parvex_test;

namespace {

// S0 header record carrying the text "HDR".
const std::string HDR = MotRecord(0, 0, {'H', 'D', 'R'});
// S9 end record with no data.
const std::string END = MotRecord(9, 0, {});

LoadResult LoadMot(const std::string& Content) {
  return LoadText(MOT_Load, "in.srec", Content);
}

TEST(MotReader, ReadsS1S2AndS3Records) {
  // In the lower-case case, count 07 covers 2 address bytes, 4 data bytes and the checksum.
  const ReadCase aCases[] = {
      {"S1 with header and end record",
       HDR + "\r\n" + MotRecord(1, 0x1000, Seq(16)) + "\r\n" + MotRecord(5, 1, {}) + "\r\n" + END +
           "\r\n",
       At(0x1000, Seq(16))},
      {"S2 and S3",
       MotRecord(2, 0x123456, Seq(4)) + "\n" + MotRecord(3, 0x08000000, Seq(32, 1)) + "\n" +
           MotRecord(7, 0x08000000, {}) + "\n",
       At(0x123456, Seq(4), At(0x08000000, Seq(32, 1)))},
      {"lower-case digits", "S107100001020304de\n", At(0x1000, {1, 2, 3, 4})},
      {"records on one line and blanks around them",
       MotRecord(1, 0, Seq(2)) + " \t" + MotRecord(1, 2, Seq(2, 2)) + "\n\n  " +
           MotRecord(1, 4, Seq(2, 4)),
       At(0, Seq(6))},
      {"blank between S and type", "S 107100001020304DE\n", At(0x1000, {1, 2, 3, 4})},
      {"Ctrl-Z after the last line ends the file",
       MotRecord(1, 0, Seq(2)) + "\r\n" + END + "\r\n\x1A", At(0, Seq(2))},
      {"what follows a Ctrl-Z is ignored", MotRecord(1, 0, Seq(2)) + "\r\n\x1A" + "garbage",
       At(0, Seq(2))},
      {"an empty data record adds nothing and does not end the file",
       MotRecord(1, 0x100, {}) + "\n" + MotRecord(1, 0x200, Seq(4)) + "\n", At(0x200, Seq(4))},
      {"data ending at 0xFFFFFFFF", MotRecord(3, 0xFFFFFFE0u, Seq(32)) + "\n",
       At(0xFFFFFFE0u, Seq(32))},
  };
  ExpectReads(LoadMot, aCases);
}

TEST(MotReader, ReportsTheFirstErrorWithItsLine) {
  const std::string R0 = MotRecord(1, 0x0, Seq(4));
  const ErrorCase aCases[] = {
      {"empty file", "", -4, "Not a mot file"},
      {"blank first line", "\n" + R0 + "\n", -4, "Not a mot file"},
      {"Intel HEX file", ":0400100001020304E2\n", -4, "Not a mot file"},
      {"wrong checksum", HDR + "\n" + MotRecord(1, 0x10, Seq(4), 0x12) + "\n", -5,
       "Error in line 2: Checksum error! Checksum in file: 0x12, checksum calculated 0x" +
           MotRecord(1, 0x10, Seq(4)).substr(MotRecord(1, 0x10, Seq(4)).size() - 2)},
      {"overlap", R0 + "\n" + END + "\n" + R0 + "\n", -5, "Error in line 3: Areas overlap"},
      {"not a hex digit", R0 + "\nS1070010010203Z4C5\n", -5,
       "Error in line 2: Expected Hex character : 0..9, A..F"},
      {"record cut short", R0 + "\nS10700100102\n", -5,
       "Error in line 2: Expected Hex character : 0..9, A..F"},
      {"missing record mark", R0 + "\nX" + R0.substr(1) + "\n", -5,
       "Error in line 2: Unexpected character"},
      {"type is not a digit", R0 + "\nSX" + R0.substr(2) + "\n", -5,
       "Error in line 2: Unexpected character"},
      {"embedded NUL does not end the file with success",
       R0 + "\n" + std::string(1, '\0') + MotRecord(1, 0x10, Seq(4)) + "\n", -5,
       "Error in line 2: Unexpected NUL character"},
      {"count 0", "S100FF\n", -5, "Error in line 1: Byte count 0x00 too small for an S1 record"},
      {"S1 count without room for its address", "S102FFFE\n", -5,
       "Error in line 1: Byte count 0x02 too small for an S1 record"},
      {"S3 count without room for its address", "S30412345600\n", -5,
       "Error in line 1: Byte count 0x04 too small for an S3 record"},
      {"S9 count without room for its address", R0 + "\nS9020000\n", -5,
       "Error in line 2: Byte count 0x02 too small for an S9 record"},
      {"data beyond 0xFFFFFFFF", MotRecord(3, 0xFFFFFFF0u, Seq(32)) + "\n", -5,
       "Error in line 1: Data beyond address 0xFFFFFFFF"},
  };
  ExpectErrors(LoadMot, aCases);
}

TEST(MotReader, LongBlankRunsAreReadThrough) {
  std::string Content = MotRecord(1, 0, Seq(4)) + "\n" + std::string(130000, ' ') + "\n" +
                        std::string(70000, '\n') + MotRecord(1, 0x10, Seq(4)) + "\n";
  LoadResult Res = LoadMot(Content);
  EXPECT_EQ(Res.r, 0);
  EXPECT_EQ(Res.Data, At(0x10, Seq(4), At(0, Seq(4))));
  LoadResult Bad = LoadMot(Content + R"(S1070010)" + "\n");
  EXPECT_EQ(Bad.Error, "Error in line 70004: Expected Hex character : 0..9, A..F");
}

TEST(MotReader, MissingFileIsReported) {
  TempDir Dir;
  // A missing S-record file gives the same message as a missing HEX file.
  ExpectNotOpened(MOT_Load, Dir.File("missing.mot"), "File not found!");
}

} // namespace
