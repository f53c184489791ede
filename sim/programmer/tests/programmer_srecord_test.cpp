// The tool's S-record reader checks every record.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "programmer.h"

namespace sim {
namespace {

// One data record for each address width (S1 with 16 bits, S2 with 24, S3 with 32), plus a header,
// a count of 3 and a termination record. dataRecords counts only the three data records, and the
// termination record sets hasStart.
TEST(ProgrammerSRecords, ReadsDataOfEveryAddressWidth) {
  SRecordData d;
  std::string error;
  ASSERT_TRUE(ParseSRecords("S00600004844521B\n"
                            "S1051000AABB85\n"
                            "S206100000CC001D\n"
                            "S307080000001122BD\n"
                            "S5030003F9\n"
                            "S9030000FC\n",
                            d, error))
      << error;
  EXPECT_EQ(d.dataRecords, 3u);
  EXPECT_EQ(d.bytes.at(0x1000), 0xAA);
  EXPECT_EQ(d.bytes.at(0x1001), 0xBB);
  EXPECT_EQ(d.bytes.at(0x100000), 0xCC);
  // 0x22 is the second data byte of the S3 record, so it sits at 0x08000001.
  EXPECT_EQ(d.bytes.at(0x08000001), 0x22);
  EXPECT_TRUE(d.hasStart);
}

// Each text breaks a single rule. The error must contain the word named beside it, which shows
// that the reader reports the cause and not only a failure.
TEST(ProgrammerSRecords, EveryKindOfDamageIsFound) {
  struct Case {
    const char* text;
    const char* why;
  } cases[] = {
      {"S1051000AABB86\n", "checksum"},
      {"S1061000AABB85\n", "byte count"},
      {"S4051000AABB85\n", "S4"},
      {"S1051000AXBB85\n", "hexadecimal"},
      {"S1051000AABB8\n", "odd"},
      {"X1051000AABB85\n", "not an S-record"},
      {"S1051000AABB85\nS5030002FA\n", "record count"},
      {"S9030000FC\nS1051000AABB85\n", "after the termination"},
      {"S101FE\n", "too short"},
      {"S307FFFFFFFF0102F9\n", "beyond"},
  };
  for (const auto& c : cases) {
    SRecordData d;
    std::string error;
    EXPECT_FALSE(ParseSRecords(c.text, d, error)) << c.text;
    EXPECT_NE(error.find(c.why), std::string::npos) << c.text << " -> " << error;
  }
}

// The lowest key of the ordered byte map must be the flash base, 0x08000000.
TEST(ProgrammerSRecords, ObjcopyOutputIsAccepted) {
  std::ifstream f(std::string(SIM_FIRMWARE_DIR) + "/firmware_m4f.srec");
  std::stringstream ss;
  ss << f.rdbuf();
  SRecordData d;
  std::string error;
  ASSERT_TRUE(ParseSRecords(ss.str(), d, error)) << error;
  EXPECT_GT(d.bytes.size(), 256u);
  EXPECT_EQ(d.bytes.begin()->first, 0x08000000u);
}

} // namespace
} // namespace sim

namespace sim {
namespace {

// The fixed seed 99 gives the same 2000 texts on every run. Each text is "S" followed by at most
// 79 characters from the alphabet. The result is ignored: the test only requires that the reader
// returns without crashing.
TEST(ProgrammerSRecords, RandomTextNeverCrashes) {
  std::mt19937 rng(99);
  const std::string alphabet = "S0123456789ABCDEFabcdefXx\r\n ";
  for (int i = 0; i < 2000; ++i) {
    std::string text = "S";
    size_t n = rng() % 80;
    for (size_t k = 0; k < n; ++k)
      text += alphabet[rng() % alphabet.size()];
    SRecordData d;
    std::string error;
    ParseSRecords(text, d, error);
  }
}

} // namespace
} // namespace sim
