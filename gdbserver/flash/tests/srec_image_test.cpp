// The S-record image: exact record text, record types, block handling.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "flash/srec.h"

namespace {

// Renders the whole image into one string so tests compare the exact record text, newlines
// included.
std::string Written(srec& image) {
  std::ostringstream out;
  image.write(out);
  return out.str();
}

// Splits written text into records without their newlines; in every image written here, index 0 is
// the S0 header.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// "S0" + count + address 0000 + "Pravel GDB server" + 00 + checksum.
const char kHeader[] = "S015000050726176656C204744422073657276657200DC";

// One parameter row: a single block and the exact data and termination records expected after the
// common header.
struct OneBlockCase {
  const char* name;
  uint32_t address;
  std::vector<uint8_t> bytes;
  const char* dataRecord;
  const char* termination;
};

// Printing only the name keeps gtest from dumping the byte vector in test names and failure
// messages.
void PrintTo(const OneBlockCase& c, std::ostream* os) {
  *os << c.name;
}

class SrecOneBlock : public ::testing::TestWithParam<OneBlockCase> {};

TEST_P(SrecOneBlock, WritesHeaderDataAndTerminationRecords) {
  const OneBlockCase& c = GetParam();
  srec image;
  ASSERT_EQ(image.addSegment(c.address, c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), 0);
  EXPECT_EQ(Written(image),
            std::string(kHeader) + "\n" + c.dataRecord + "\n" + c.termination + "\n");
}

// Checksum for the S1 row: 06+10+00+01+02+03 sums to 0x1C, whose one's complement low byte is
// 0xE3; the FFFE and FFFD rows show that a block ending at 0xFFFF already needs S2 while one
// ending at 0xFFFE keeps S1.
INSTANTIATE_TEST_SUITE_P(
    RecordTypes, SrecOneBlock,
    ::testing::Values(
        OneBlockCase{"S1", 0x1000, {0x01, 0x02, 0x03}, "S1061000010203E3", "S9030000FC"},
        OneBlockCase{"S3", 0x20000000, {0xAA, 0x55}, "S30720000000AA55D9", "S70500000000FA"},
        OneBlockCase{"S2", 0x123456, {0x10}, "S205123456104E", "S804000000FB"},
        // The thresholds compare the end, one past the last byte.
        OneBlockCase{"LastByteAtFFFE", 0xFFFE, {0x00}, "S20500FFFE00FD", "S804000000FB"},
        OneBlockCase{"LastByteAtFFFD", 0xFFFD, {0x00}, "S104FFFD00FF", "S9030000FC"},
        OneBlockCase{"LastByteAtFFFFFE", 0xFFFFFE, {0x00}, "S30600FFFFFE00FD", "S70500000000FA"},
        // End address 2^32 must not wrap to 0 and pick two-byte addresses.
        OneBlockCase{"EndsAt4GiB", 0xFFFFFFFF, {0x5A}, "S306FFFFFFFF5AA3", "S70500000000FA"}),
    [](const ::testing::TestParamInfo<OneBlockCase>& info) { return info.param.name; });

// With no block the end stays 0, so the two-byte S9 termination is chosen, and the start keeps its
// all-ones value.
TEST(SrecImage, EmptyImageWritesHeaderAndS9) {
  srec image;
  EXPECT_EQ(Written(image), std::string(kHeader) + "\nS9030000FC\n");
  EXPECT_EQ(image.getEndAddress(), 0u);
  EXPECT_EQ(image.getStartAddress(), 0xFFFFFFFFu);
  EXPECT_EQ(image.getTotalSize(), 0u);
}

TEST(SrecImage, HeaderDataEndsWithZeroByteAfterTitle) {
  srec image;
  std::string header = Lines(Written(image)).at(0);
  std::string title = "Pravel GDB server";
  std::string expectedHex;
  for (char c : title) {
    char digits[3];
    snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(c));
    expectedHex += digits;
  }
  // Count byte 0x15 = 17 title bytes + the zero + 2 address bytes + checksum.
  EXPECT_EQ(header.substr(0, 8), "S0150000");
  EXPECT_EQ(header.substr(8, expectedHex.size() + 2), expectedHex + "00");
}

// 70 bytes split 32, 32, 6: the last record's count 0x0B is 6 data + 4 address + 1 checksum at
// 0x08000040, and the five lines include header and termination.
TEST(SrecImage, LongBlockIsSplitIntoRecordsOf32Bytes) {
  std::vector<uint8_t> bytes(70);
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<uint8_t>(i);
  }
  srec image;
  ASSERT_EQ(image.addSegment(0x08000000, bytes.data(), 70), 0);
  std::vector<std::string> lines = Lines(Written(image));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1].substr(0, 12), "S32508000000"); // 32 data + 4 address + 1
  EXPECT_EQ(lines[2].substr(0, 12), "S32508000020");
  EXPECT_EQ(lines[3], "S30B080000404041424344451D");
  EXPECT_EQ(lines[4], "S70500000000FA");
}

TEST(SrecImage, BlocksAreWrittenInOrderAddedNeitherSortedNorMerged) {
  const uint8_t a[] = {0x11};
  const uint8_t b[] = {0x22};
  const uint8_t c[] = {0x33};
  srec image;
  ASSERT_EQ(image.addSegment(0x2000, a, 1), 0);
  ASSERT_EQ(image.addSegment(0x2000, b, 1), 0); // same address: both kept
  ASSERT_EQ(image.addSegment(0x2001, c, 1), 0); // contiguous: not merged
  std::vector<std::string> lines = Lines(Written(image));
  ASSERT_EQ(lines.size(), 5u);
  // 04+20+00+11 is 0x35, one's complement 0xCA; each block gets its own record even though the
  // first two overlap.
  EXPECT_EQ(lines[1], "S104200011CA");
  EXPECT_EQ(lines[2], "S104200022B9");
  EXPECT_EQ(lines[3], "S104200133A7");
}

TEST(SrecImage, EmptyOrNullBlockWritesNoDataRecord) {
  const uint8_t byte = 0x42;
  srec image;
  ASSERT_EQ(image.addSegment(0x100, &byte, 0), 0);
  // A null pointer with a nonzero length is stored as a block of size 0, and neither this nor the
  // empty block adds a data record.
  ASSERT_EQ(image.addSegment(0x200, nullptr, 16), 0);
  EXPECT_EQ(Lines(Written(image)).size(), 2u);
  EXPECT_EQ(image.getBlocks().size(), 2u);
  EXPECT_EQ(image.getBlocks()[1].getSize(), 0u);
}

TEST(SrecImage, RecordTypeFollowsHighestEndOfAllBlocks) {
  const uint8_t byte = 0xEE;
  // Ascending: the type follows the end of the second block.
  srec ascending;
  ASSERT_EQ(ascending.addSegment(0x100, &byte, 1), 0);
  ASSERT_EQ(ascending.addSegment(0x20000, &byte, 1), 0);
  std::vector<std::string> lines = Lines(Written(ascending));
  // The end 0x20001 passes 0xFFFF, so even the low block at 0x100 is written with three-byte S2
  // addresses.
  EXPECT_EQ(lines[1].substr(0, 10), "S205000100");
  EXPECT_EQ(lines.back(), "S804000000FB");

  // Out of order: the high block added first must keep its high address
  // bytes even though the last block ends low.
  srec descending;
  ASSERT_EQ(descending.addSegment(0x08000000, &byte, 1), 0);
  ASSERT_EQ(descending.addSegment(0x100, &byte, 1), 0);
  // The end is the highest end of any block, not the end of the last one added.
  EXPECT_EQ(descending.getEndAddress(), 0x08000001u);
  lines = Lines(Written(descending));
  EXPECT_EQ(lines[1], "S30608000000EE03");
  EXPECT_EQ(lines[2], "S30600000100EE0A");
  EXPECT_EQ(lines.back(), "S70500000000FA");
  EXPECT_EQ(descending.getStartAddress(), 0x08000000u);
  EXPECT_EQ(descending.getTotalSize(), 2u);
}

TEST(SrecImage, BlockRunningPastAddressSpaceIsRefused) {
  std::vector<uint8_t> bytes(16, 0xAB);
  srec image;
  // 0xFFFFFFF8 plus 16 reaches 0x100000008, past 2^32, so the block is refused and nothing is
  // stored.
  EXPECT_EQ(image.addSegment(0xFFFFFFF8, bytes.data(), 16), -1);
  EXPECT_TRUE(image.getBlocks().empty());
  // A block ending exactly at the top of the space fits.
  EXPECT_EQ(image.addSegment(0xFFFFFFF0, bytes.data(), 16), 0);
  // The end is reported in 64 bits, so exactly 2^32 is kept without wrapping.
  EXPECT_EQ(image.getEndAddress(), uint64_t{1} << 32);
}

// A stream buffer that refuses every byte, like a full disk.
class FullBuffer : public std::streambuf {
protected:
  // Returning eof for every overflow makes the first byte that needs room fail, which sets badbit
  // on the ostream.
  int_type overflow(int_type) override { return traits_type::eof(); }
};

TEST(SrecImage, FailedStreamWriteShowsInStreamState) {
  const uint8_t byte = 1;
  srec image;
  ASSERT_EQ(image.addSegment(0x100, &byte, 1), 0);
  FullBuffer full;
  std::ostream out(&full);
  // write hands back the stream, so a failed write shows only in its state, not as a return code.
  EXPECT_FALSE(image.write(out).good());
}

} // namespace
