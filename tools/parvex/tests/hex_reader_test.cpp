/*
 * Tests HEX_Load through shared helpers. LoadText writes the content to a temporary "in.hex" and
 * loads it. ExpectReads compares the stored bytes with an address-to-byte map built by At, and
 * ExpectErrors checks the return code and the message. -4 marks a file that does not begin with an
 * Intel HEX record. -5 marks a bad record and names the line of the first error, counted from 1,
 * and bytes read before that error stay in the image. Further tests cover the caller's error
 * buffer, large files, missing files and, for both text readers, a folder given as the path.
 */
#include "readers.h"

#include "parvex_test_util.h"
#include "reader_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace parvex_test;

namespace {

// End-of-file record: type 1 with no data bytes.
const std::string EOFREC = HexRecord(1, 0, {});

LoadResult LoadHex(const std::string& Content) {
  return LoadText(HEX_Load, "in.hex", Content);
}

TEST(HexReader, ReadsDataAndAddressRecords) {
  // Segment values are shifted left by 4 and linear values by 16: 0x1234 gives 0x12340 + 0x10, and
  // 0x0800 gives 0x08000000 + 0x100. The last case sets the upper word to 0xFFFF and the offset to
  // 0xFFF0, so its 16 bytes end exactly at 0xFFFFFFFF.
  const ReadCase aCases[] = {
      {"data and end record",
       HexRecord(0, 0x1000, Seq(16)) + "\r\n" + HexRecord(0, 0x1010, Seq(4, 16)) + "\r\n" + EOFREC +
           "\r\n",
       At(0x1000, Seq(20))},
      {"segment record: data at (segment << 4) + address",
       HexRecord(2, 0, {0x12, 0x34}) + "\n" + HexRecord(0, 0x0010, Seq(4)) + "\n" + EOFREC + "\n",
       At(0x12340 + 0x10, Seq(4))},
      {"linear record: data at (value << 16) + address",
       HexRecord(4, 0, {0x08, 0x00}) + "\n" + HexRecord(0, 0x0100, Seq(4)) + "\n" + EOFREC + "\n",
       At(0x08000100, Seq(4))},
      {"data records after the end record are read too",
       HexRecord(0, 0, Seq(2)) + "\n" + EOFREC + "\n" + HexRecord(0, 0x20, Seq(2, 7)) + "\n",
       At(0x20, Seq(2, 7), At(0, Seq(2)))},
      {"other record types are checked and ignored",
       HexRecord(3, 0, {0, 0, 0, 0}) + "\n" + HexRecord(5, 0, {1, 2, 3, 4}) + "\n" +
           HexRecord(0, 0, Seq(1)) + "\n",
       At(0, Seq(1))},
      {"lower-case digits", ":0400100001020304e2\n", At(0x10, {1, 2, 3, 4})},
      {"no line end after the last record", HexRecord(0, 0, Seq(3)), At(0, Seq(3))},
      {"blank lines and blanks between records",
       HexRecord(0, 0, Seq(1)) + "\r\n\r\n  \t\n" + HexRecord(0, 1, Seq(1, 1)) + "\n",
       At(0, Seq(2))},
      {"Ctrl-Z after the last record ends the file",
       HexRecord(0, 0, Seq(2)) + "\r\n" + EOFREC + "\r\n\x1A", At(0, Seq(2))},
      {"Ctrl-Z right behind a record", HexRecord(0, 0, Seq(2)) + "\x1A", At(0, Seq(2))},
      {"what follows a Ctrl-Z is ignored", HexRecord(0, 0, Seq(2)) + "\n\x1Agarbage\n",
       At(0, Seq(2))},
      {"an empty data record adds nothing and does not end the file",
       HexRecord(0, 0x100, {}) + "\n" + HexRecord(0, 0x200, Seq(4)) + "\n" + EOFREC + "\n",
       At(0x200, Seq(4))},
      {"data ending at 0xFFFFFFFF",
       HexRecord(4, 0, {0xFF, 0xFF}) + "\n" + HexRecord(0, 0xFFF0, Seq(16)) + "\n",
       At(0xFFFFFFF0u, Seq(16))},
  };
  ExpectReads(LoadHex, aCases);
}

TEST(HexReader, ReportsTheFirstErrorWithItsLine) {
  const std::string R0 = HexRecord(0, 0x0, Seq(4));
  // The expected value comes from HexChecksum of the correct record, and "found: 0x00" matches the
  // checksum byte forced to 0 in the case below.
  char acChecksum[80];
  std::snprintf(acChecksum, sizeof(acChecksum),
                "Error in line 2: Checksum error !\nExpected: 0x%02X, found: 0x00",
                HexChecksum(0, 0x10, Seq(4)));
  // -4 cases fail before any record is accepted, including an empty file and a blank first line.
  // In the last case, 0xFFFF0000 + 0xFFF8 + 16 bytes would run to 0x100000007, past 32 bits.
  const ErrorCase aCases[] = {
      {"empty file", "", -4, "Not a hex file"},
      {"blank first line", "\n" + R0 + "\n", -4, "Not a hex file"},
      {"S-record file", "S00600004844521B\n", -4, "Not a hex file"},
      {"wrong checksum", R0 + "\n" + HexRecord(0, 0x10, Seq(4), 0) + "\n", -5, acChecksum},
      {"overlap", R0 + "\n" + R0 + "\n", -5, "Error in line 2: Areas overlap"},
      {"not a hex digit", R0 + "\n:04001000010G0304E2\n", -5,
       "Error in line 2: Expected Hex character : 0..9, A..F"},
      {"record cut short", R0 + "\n:0400100001\n", -5,
       "Error in line 2: Expected Hex character : 0..9, A..F"},
      {"missing record mark", R0 + "\nx" + R0.substr(1) + "\n", -5,
       "Error in line 2: Unexpected character (Expected: :, Found: x)"},
      {"junk behind a record", R0 + "junk\n", -5, "Error in line 1: Expected CR or LF"},
      {"a CR LF pair is one line", R0 + "\r\n\r\n\r\n" + R0 + "\r\n", -5,
       "Error in line 4: Areas overlap"},
      {"embedded NUL does not end the file with success",
       R0 + "\n" + std::string(1, '\0') + HexRecord(0, 0x10, Seq(4)) + "\n", -5,
       "Error in line 2: Unexpected NUL character"},
      {"NUL behind a record", R0 + std::string(1, '\0') + "\n", -5,
       "Error in line 1: Expected CR or LF"},
      {"address record without address", HexRecord(4, 0, {}) + "\n" + R0 + "\n", -5,
       "Error in line 1: Address record without address"},
      {"data beyond 0xFFFFFFFF",
       HexRecord(4, 0, {0xFF, 0xFF}) + "\n" + HexRecord(0, 0xFFF8, Seq(16)) + "\n", -5,
       "Error in line 2: Data beyond address 0xFFFFFFFF"},
  };
  ExpectErrors(LoadHex, aCases);
}

TEST(HexReader, KeepsWhatWasReadBeforeAnError) {
  // The first record is good and the second carries a forced wrong checksum, so the first record's
  // four bytes remain after the -5.
  LoadResult Res = LoadHex(HexRecord(0, 0, Seq(4)) + "\n" + HexRecord(0, 0x10, Seq(4), 0) + "\n");
  EXPECT_EQ(Res.r, -5);
  EXPECT_EQ(Res.Data, At(0, Seq(4)));
}

TEST(HexReader, MissingFileIsReported) {
  TempDir Dir;
  // Two different messages tell a missing file from a missing directory.
  ExpectNotOpened(HEX_Load, Dir.File("missing.hex"), "File not found!");
  ExpectNotOpened(HEX_Load, Dir.File("nodir/missing.hex"), "Path not found!");
}

TEST(HexReader, ErrorTextIsBoundedByTheCallersBuffer) {
  TempDir Dir;
  std::string Path = Dir.File("in.hex");
  WriteFile(Path, "\n");
  ImgPtr pImg(IMG_Create());
  // The buffer is filled with 'x' but declared as 6 bytes. The message is cut to five characters
  // plus its terminator, and acError[6] staying 'x' shows nothing is written past the declared
  // size.
  char acError[8];
  memset(acError, 'x', sizeof(acError));
  EXPECT_EQ(HEX_Load(pImg.get(), Path.c_str(), acError, 6), -4);
  EXPECT_EQ(std::string(acError), "Not a");
  EXPECT_EQ(acError[6], 'x');
}

TEST(HexReader, LargeFilesAndLongBlankRunsAreReadThrough) {
  /* More than a buffer's worth of records, then more blank space than a
   * buffer holds, then further records: all of it must be read, and the line
   * of a later error must count every line before it. */
  std::string Content;
  // Expected contents keyed by full address, built alongside the text so both stay in step.
  std::map<U64, U8> Expect;
  U32 Addr = 0;
  int Lines = 0;
  // 3000 records of 32 bytes cover 96000 bytes and cross a 64 KiB boundary. After the record at
  // offset 0xFFE0, a linear record sets the next upper word (0x10000 >> 16 = 1), so the 16-bit
  // record address can wrap to 0. Lines counts that extra record too.
  for (int i = 0; i < 3000; i++, Addr += 32, Lines++) {
    std::vector<U8> v = Seq(32, i);
    Content += HexRecord(0, Addr & 0xFFFF, v) + "\r\n";
    if ((Addr & 0xFFFF) == 0xFFE0) {
      Content += HexRecord(4, 0, {0, (U8)((Addr + 32) >> 16)}) + "\r\n";
      Lines++;
    }
    for (U32 k = 0; k < 32; k++) {
      Expect[(U64)Addr + k] = v[k];
    }
  }
  // One line of 70000 blanks holds more than a buffer does, followed by 1000 empty lines.
  Content += std::string(70000, ' ') + "\r\n";
  Lines++;
  for (int i = 0; i < 1000; i++) {
    Content += "\n";
    Lines++;
  }
  // The last linear record set the upper word to 1, so offset 0x8000 lands at 0x18000. No other
  // boundary is reached, because 96000 is below 0x1FFE0.
  Content += HexRecord(0, 0x8000, Seq(8)) + "\n";
  Lines++;
  for (U32 k = 0; k < 8; k++) {
    Expect[0x18000 + k] = (U8)k;
  }
  LoadResult Res = LoadHex(Content + EOFREC + "\n");
  EXPECT_EQ(Res.r, 0);
  EXPECT_EQ(Res.Error, "");
  EXPECT_EQ(Res.Data, Expect);

  // The bad line follows every counted line, so its number is Lines + 1.
  LoadResult Bad = LoadHex(Content + "oops\n");
  EXPECT_EQ(Bad.r, -5);
  EXPECT_EQ(Bad.Error, "Error in line " + std::to_string(Lines + 1) +
                           ": Unexpected character (Expected: :, Found: o)");
}

} // namespace

namespace {

// A folder must fail in either reader with -1 or -5 and a message containing "ould not", which
// matches either capitalisation, and the image must stay empty.
TEST(TextReaders, FolderIsReportedAsUnreadable) {
  TempDir Dir;
  std::string Path = Dir.File("folder.hex");
  std::filesystem::create_directory(Path);
  ImgPtr pImg(IMG_Create());
  char acError[256] = "";
  int r = HEX_Load(pImg.get(), Path.c_str(), acError, sizeof(acError));
  EXPECT_TRUE(r == -1 || r == -5) << r;
  EXPECT_NE(std::string(acError).find("ould not"), std::string::npos) << acError;
  r = MOT_Load(pImg.get(), Path.c_str(), acError, sizeof(acError));
  EXPECT_TRUE(r == -1 || r == -5) << r;
  EXPECT_EQ(pImg->pFirst, nullptr);
}

} // namespace
