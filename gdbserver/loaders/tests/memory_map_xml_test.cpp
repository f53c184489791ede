// The memory-map XML: exact text, gap filling, and the rule that the regions
// written never overlap.
#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "file_utils_test_support.h"
#include "loaders/memory_map.h"

namespace {

// Every document starts with this prolog. The tests compare exact text, so spaces and line ends
// count.
const std::string kProlog = "<?xml version=\"1.0\"?>\n"
                            "<!DOCTYPE memory-map\n"
                            "          PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\"\n"
                            "                 \"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n";

// Regions are added in list order. The overlap rules ("earlier", "later", "the one before") refer
// to that insertion order.
MemoryMap mapOf(std::initializer_list<MemoryRegion> regions) {
  MemoryMap map;
  for (const MemoryRegion& r : regions) {
    map.addRegion(r);
  }
  return map;
}

// Name and type are both "flash". The block size defaults to 0x400, which the blocksize property
// shows.
MemoryRegion flash(uint32_t start, uint32_t length, uint32_t block = 0x400) {
  return MemoryRegion("flash", "flash", start, length, block);
}

// RAM regions carry block size 0 and get no property element.
MemoryRegion ram(uint32_t start, uint32_t length) {
  return MemoryRegion("ram", "ram", start, length, 0);
}

// The region lines between <memory-map> and </memory-map>, flash regions
// folded onto one line.
std::string body(const std::string& xml) {
  const size_t open = xml.find("<memory-map>\n");
  const size_t close = xml.find("</memory-map>");
  EXPECT_NE(open, std::string::npos);
  EXPECT_NE(close, std::string::npos);
  // 13 is the length of "<memory-map>\n", so the result starts at the first region line and ends
  // just before the closing tag.
  return xml.substr(open + 13, close - open - 13);
}

// The holes are filled with RAM. The gap above starts at 0x10000000 + 0x10000 = 0x10010000 and
// runs 2^32 − 0x10010000 = 0xefff0000. Hex is lowercase with no padding.
TEST(MemoryMapXml, OneFlashRegionWithGapsAround) {
  MemoryMap map = mapOf({flash(0x10000000, 0x10000)});
  EXPECT_EQ(output(map, false),
            kProlog + "<memory-map>\n"
                      "<memory type=\"ram\" start=\"0x0\" length=\"0x10000000\"/>\n"
                      "<memory type=\"flash\" start=\"0x10000000\" length=\"0x10000\">\n"
                      "<property name=\"blocksize\">0x400</property>\n"
                      "</memory>\n"
                      "<memory type=\"ram\" start=\"0x10010000\" length=\"0xefff0000\"/>\n"
                      "</memory-map>");
}

// With indenting on, memory elements get four spaces and the property gets eight.
TEST(MemoryMapXml, IndentedForPrinting) {
  MemoryMap map = mapOf({flash(0x10000000, 0x10000)});
  EXPECT_EQ(body(output(map, true)),
            "    <memory type=\"ram\" start=\"0x0\" length=\"0x10000000\"/>\n"
            "    <memory type=\"flash\" start=\"0x10000000\" length=\"0x10000\">\n"
            "        <property name=\"blocksize\">0x400</property>\n"
            "    </memory>\n"
            "    <memory type=\"ram\" start=\"0x10010000\" length=\"0xefff0000\"/>\n");
}

// An empty map becomes one RAM element spanning all of 2^32, so its length 0x100000000 needs more
// than 32 bits.
TEST(MemoryMapXml, EmptyMapIsAllRam) {
  MemoryMap map;
  EXPECT_EQ(output(map, false), kProlog +
                                    "<memory-map>\n"
                                    "<memory type=\"ram\" start=\"0x0\" length=\"0x100000000\"/>\n"
                                    "</memory-map>");
}

struct GapCase {
  const char* what;
  std::vector<MemoryRegion> regions;
  std::string body;
};

// Examples: 0xF0000000 + 0x0FFFFFFF ends at 0xFFFFFFFF and leaves a one-address gap. 0xF0000000 +
// 0x10000000 ends exactly at 2^32 and adds nothing. 0xF0000000 + 0x20000000 is written as
// 0x10000000. Regions added out of order come out sorted.
TEST(MemoryMapXml, GapsAroundAndBetweenRegions) {
  const GapCase cases[] = {
      {"first region at 0: no leading gap",
       {ram(0, 0x1000)},
       "<memory type=\"ram\" start=\"0x0\" length=\"0x1000\"/>\n"
       "<memory type=\"ram\" start=\"0x1000\" length=\"0xfffff000\"/>\n"},
      {"adjacent regions: no gap between",
       {ram(0x2000, 0x1000), ram(0x1000, 0x1000)},
       "<memory type=\"ram\" start=\"0x0\" length=\"0x1000\"/>\n"
       "<memory type=\"ram\" start=\"0x1000\" length=\"0x1000\"/>\n"
       "<memory type=\"ram\" start=\"0x2000\" length=\"0x1000\"/>\n"
       "<memory type=\"ram\" start=\"0x3000\" length=\"0xffffd000\"/>\n"},
      {"gap between",
       {ram(0x1000, 0x1000), ram(0x4000, 0x100)},
       "<memory type=\"ram\" start=\"0x0\" length=\"0x1000\"/>\n"
       "<memory type=\"ram\" start=\"0x1000\" length=\"0x1000\"/>\n"
       "<memory type=\"ram\" start=\"0x2000\" length=\"0x2000\"/>\n"
       "<memory type=\"ram\" start=\"0x4000\" length=\"0x100\"/>\n"
       "<memory type=\"ram\" start=\"0x4100\" length=\"0xffffbf00\"/>\n"},
      {"ending at 0xFFFFFFFF: the last gap holds that one address",
       {ram(0xF0000000, 0x0FFFFFFF)},
       "<memory type=\"ram\" start=\"0x0\" length=\"0xf0000000\"/>\n"
       "<memory type=\"ram\" start=\"0xf0000000\" length=\"0xfffffff\"/>\n"
       "<memory type=\"ram\" start=\"0xffffffff\" length=\"0x1\"/>\n"},
      {"ending at 2^32: no last gap (and none wrapped round to 0)",
       {ram(0xF0000000, 0x10000000)},
       "<memory type=\"ram\" start=\"0x0\" length=\"0xf0000000\"/>\n"
       "<memory type=\"ram\" start=\"0xf0000000\" length=\"0x10000000\"/>\n"},
      {"running past 2^32: cut at 2^32",
       {ram(0xF0000000, 0x20000000)},
       "<memory type=\"ram\" start=\"0x0\" length=\"0xf0000000\"/>\n"
       "<memory type=\"ram\" start=\"0xf0000000\" length=\"0x10000000\"/>\n"},
      {"rom regions are written like ram",
       {MemoryRegion("boot", "rom", 0x1FFF0000, 0x8000, 0)},
       "<memory type=\"ram\" start=\"0x0\" length=\"0x1fff0000\"/>\n"
       "<memory type=\"rom\" start=\"0x1fff0000\" length=\"0x8000\"/>\n"
       "<memory type=\"ram\" start=\"0x1fff8000\" length=\"0xe0008000\"/>\n"},
  };
  // Each case builds a fresh map, so regions never carry over between cases.
  for (const GapCase& c : cases) {
    MemoryMap map;
    for (const MemoryRegion& r : c.regions) {
      map.addRegion(r);
    }
    EXPECT_EQ(body(output(map, false)), c.body) << c.what;
  }
}

// When one region ends exactly where the next starts, there is no overlap. The check looks for any
// log text containing "output()".
TEST(MemoryMapXml, AdjacentRegionsLogNothing) {
  LogCapture log;
  MemoryMap map = mapOf({ram(0x1000, 0x1000), ram(0x2000, 0x1000)});
  output(map, false);
  EXPECT_EQ(log.text().find("output()"), std::string::npos) << log.text();
}

// Two regions with the same start and length become one element, and one log line names the
// dropped copy.
TEST(MemoryMapXml, RepeatedRegionIsWrittenOnceAndLogged) {
  LogCapture log;
  MemoryMap map = mapOf({flash(0x08000000, 0x20000), flash(0x08000000, 0x20000)});
  EXPECT_EQ(body(output(map, false)),
            "<memory type=\"ram\" start=\"0x0\" length=\"0x8000000\"/>\n"
            "<memory type=\"flash\" start=\"0x8000000\" length=\"0x20000\">\n"
            "<property name=\"blocksize\">0x400</property>\n"
            "</memory>\n"
            "<memory type=\"ram\" start=\"0x8020000\" length=\"0xf7fe0000\"/>\n");
  EXPECT_NE(log.text().find("Duplicate region at 0x8000000 length 0x20000 left out"),
            std::string::npos)
      << log.text();
}

// The flash ends at 0x8020000 and the RAM starts at 0x8010000. The RAM is cut to start at
// 0x8020000, with length 0x30000 − 0x10000 = 0x20000, so it ends at 0x8040000 and the trailing gap
// begins there.
TEST(MemoryMapXml, OverlapIsCutFromTheLaterRegionAndLogged) {
  LogCapture log;
  // The external memory starts inside the flash: it keeps only what lies
  // beyond the flash.
  MemoryMap map = mapOf({flash(0x08000000, 0x20000), ram(0x08010000, 0x30000)});
  EXPECT_EQ(body(output(map, false)),
            "<memory type=\"ram\" start=\"0x0\" length=\"0x8000000\"/>\n"
            "<memory type=\"flash\" start=\"0x8000000\" length=\"0x20000\">\n"
            "<property name=\"blocksize\">0x400</property>\n"
            "</memory>\n"
            "<memory type=\"ram\" start=\"0x8020000\" length=\"0x20000\"/>\n"
            "<memory type=\"ram\" start=\"0x8040000\" length=\"0xf7fc0000\"/>\n");
  const std::string text = log.text();
  EXPECT_NE(text.find("Overlapping regions detected. Region ends at 0x8020000, next region "
                      "start at 0x8010000"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Region cut to start at 0x8020000 length 0x20000"), std::string::npos);
}

// The RAM 0x20000000–0x20010000 was added first. Both flash regions, 0x20001000+0x1000 and
// 0x20000000+0x8000 (same start, added later), lie wholly inside it and are dropped rather than
// cut.
TEST(MemoryMapXml, RegionInsideAnEarlierOneIsLeftOut) {
  LogCapture log;
  MemoryMap map = mapOf({ram(0x20000000, 0x10000), flash(0x20001000, 0x1000),
                         flash(0x20000000, 0x8000)}); // same start, added later
  EXPECT_EQ(body(output(map, false)),
            "<memory type=\"ram\" start=\"0x0\" length=\"0x20000000\"/>\n"
            "<memory type=\"ram\" start=\"0x20000000\" length=\"0x10000\"/>\n"
            "<memory type=\"ram\" start=\"0x20010000\" length=\"0xdfff0000\"/>\n");
  EXPECT_NE(log.text().find("lies inside the one before; left out"), std::string::npos);
}

// A zero-length region is dropped without counting as a duplicate of, or overlap with, the RAM at
// the same start.
TEST(MemoryMapXml, EmptyRegionIsLeftOut) {
  MemoryMap map = mapOf({flash(0x08000000, 0), ram(0x08000000, 0x100)});
  EXPECT_EQ(body(output(map, false)),
            "<memory type=\"ram\" start=\"0x0\" length=\"0x8000000\"/>\n"
            "<memory type=\"ram\" start=\"0x8000000\" length=\"0x100\"/>\n"
            "<memory type=\"ram\" start=\"0x8000100\" length=\"0xf7ffff00\"/>\n");
}

// output sorts the map it is given, as getRegions shows afterwards.
TEST(MemoryMapXml, MapIsLeftSortedByStart) {
  MemoryMap map = mapOf({ram(0x3000, 1), ram(0x1000, 1), ram(0x2000, 1)});
  output(map, false);
  std::vector<uint32_t> starts;
  for (const MemoryRegion& r : map.getRegions()) {
    starts.push_back(r.startAddress);
  }
  EXPECT_EQ(starts, (std::vector<uint32_t>{0x1000, 0x2000, 0x3000}));
}

// For an unknown type, the opening tag is left unclosed and an error marker with the type name is
// appended.
TEST(MemoryMapXml, UnknownTypeIsMarked) {
  EXPECT_EQ(regionToXml(MemoryRegion("x", "eeprom", 0x10, 0x20, 0), false),
            "<memory type=\"eeprom\" start=\"0x10\" length=\"0x20\"ERROR unknown type eeprom");
}

// compareRegionStart compares start addresses only, strictly: equal starts give false whatever the
// lengths. It is unsigned, so 0x80000000 sorts above 0x7FFFFFFF.
TEST(MemoryMapXml, RegionTypesAndOrder) {
  MemoryMap map = mapOf({ram(0, 1), flash(1, 1)});
  EXPECT_TRUE(hasRegionType(map, "flash"));
  EXPECT_TRUE(hasRegionType(map, "ram"));
  EXPECT_FALSE(hasRegionType(map, "rom"));
  EXPECT_FALSE(hasRegionType(MemoryMap(), "ram"));
  EXPECT_TRUE(compareRegionStart(ram(1, 5), ram(2, 1)));
  EXPECT_FALSE(compareRegionStart(ram(2, 1), ram(2, 5)));
  EXPECT_TRUE(compareRegionStart(ram(0x7FFFFFFF, 1), ram(0x80000000, 1))); // unsigned
}

// The tables hold 3 and 15 ids. No id of the 0x00200000 table answers for 0x0C000000, and 0x6a3 is
// in neither table.
TEST(MemoryMapDeviceIds, AliasTablesAreDisjoint) {
  EXPECT_EQ(flashAlias00200000DeviceIds.size(), 3u);
  EXPECT_EQ(flashAlias0C000000DeviceIds.size(), 15u);
  for (uint32_t id : flashAlias00200000DeviceIds) {
    EXPECT_TRUE(hasFlashAliasAt00200000(id));
    EXPECT_FALSE(hasFlashAliasAt0C000000(id)) << std::hex << id;
  }
  for (uint32_t id : flashAlias0C000000DeviceIds) {
    EXPECT_TRUE(hasFlashAliasAt0C000000(id));
  }
  EXPECT_FALSE(hasFlashAliasAt00200000(0x6a3));
  EXPECT_FALSE(hasFlashAliasAt0C000000(0x6a3));
}

// Memory reads back what was written; the peripheral, device and system
// spaces do not, and a range that reaches into one of them is not memory.
TEST(MemoryMapSpace, OnlyCodeSramAndExternalRamAreMemory) {
  // 0x3FFFFFFE+4 reaches 0x40000000 and 0x9FFFFFFE+4 reaches 0xA0000000, so both are not memory. A
  // zero length is never memory. 0xFFFFFFFC+8 wraps past 2^32.
  const struct {
    uint32_t address;
    uint32_t length;
    bool memory;
  } cases[] = {
      {0x00000000, 4, true},           {0x20000001, 6, true},
      {0x3FFFFFFC, 4, true},           {0x3FFFFFFE, 4, false}, // into the peripherals
      {0x40000000, 4, false},          {0x5FFFFFFC, 8, false},
      {0x60000000, 4, true},           {0x9FFFFFFC, 4, true},
      {0x9FFFFFFE, 4, false},          {0xA0000000, 4, false},
      {0xE000ED08, 4, false},          {0x20000000, 0, false}, // nothing
      {0xFFFFFFFC, 8, false},                                  // wraps
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isMemorySpace(c.address, c.length), c.memory)
        << std::hex << c.address << " +" << c.length;
  }
}

// Whatever regions go in, the document GDB reads has sorted regions that
// neither overlap nor leave a hole anywhere in the 32-bit space.
TEST(MemoryMapXml, WrittenRegionsNeverOverlapAndCoverTheSpace) {
  // The fixed seed makes every run draw the same 300 maps, so a failing round can be reproduced.
  std::mt19937 random(20261214);
  // Captures type, start and length of each memory element. The property lines do not match.
  const std::regex element(
      "<memory type=\"(\\w+)\" start=\"0x([0-9a-f]+)\" length=\"0x([0-9a-f]+)\"");
  for (int round = 0; round < 300; ++round) {
    MemoryMap map;
    // Zero to seven regions, so the empty map is among the rounds.
    const int count = static_cast<int>(random() % 8);
    for (int i = 0; i < count; ++i) {
      // Few distinct starts and lengths, so that repeats and overlaps are common.
      const uint32_t start = (random() % 16) * 0x10000000u + (random() % 4) * 0x1000u;
      // One length in four is zero; the rest are 0x08000000, 0x10000000 or 0x18000000. For
      // example, 0xF0000000 + 0x18000000 runs past 2^32 and tests the cut.
      const uint32_t length = (random() % 4 == 0) ? 0 : (random() % 3 + 1) * 0x08000000u;
      map.addRegion(random() % 2 ? flash(start, length) : ram(start, length));
    }
    const std::string xml = output(map, false);
    // 64-bit, so an end of 2^32 and any start plus length fit without wrapping.
    uint64_t next = 0;
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), element);
         it != std::sregex_iterator(); ++it) {
      const uint64_t start = std::stoull((*it)[2], nullptr, 16);
      const uint64_t length = std::stoull((*it)[3], nullptr, 16);
      // Each element must start where the previous one ended. That single check rules out holes,
      // overlaps and unsorted output.
      ASSERT_EQ(start, next) << "round " << round << "\n" << xml;
      ASSERT_GT(length, 0u) << "round " << round << "\n" << xml;
      next = start + length;
    }
    // The last element must end exactly at 2^32, so the whole 32-bit space is covered.
    EXPECT_EQ(next, uint64_t{1} << 32) << "round " << round << "\n" << xml;
  }
}

} // namespace
