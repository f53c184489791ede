// Memory transfers split by alignment, firmware and transfer limit; single
// transfers' checks; register and register-block reads.
#include <cstring>
#include <vector>

#include "probe_test_support.h"

namespace {

// One memory transfer taken from a logged request: its command, its start address and its length.
// Equality lets whole expected sequences be compared with EXPECT_EQ.
struct Xfer {
  uint16_t command;
  uint32_t address;
  uint32_t length;
  bool operator==(const Xfer& o) const {
    return command == o.command && address == o.address && length == o.length;
  }
};

// Prints the command and address in hex and the length in decimal, so mismatches in the EXPECT_EQ
// failures are readable.
std::ostream& operator<<(std::ostream& os, const Xfer& x) {
  return os << std::hex << "{" << x.command << " @" << x.address << std::dec << " +" << x.length
            << "}";
}

} // namespace

// Fixture that turns the fake's request log into the sequence of memory transfers.
class DbgDevMemorySplit : public ProbeTest {
protected:
  // The data transfers sent, each followed by exactly one status query.
  std::vector<Xfer> Transfers() {
    // Status queries (0xF23E, 0xF23B) are skipped. Every other request is taken as a transfer,
    // with its address from bytes 3 to 6 and its length from the 16-bit field at byte 7.
    std::vector<Xfer> out;
    const auto& rs = S().records;
    for (size_t i = 0; i < rs.size(); ++i) {
      const uint16_t c = rs[i].Command();
      if (c == 0xF23E || c == 0xF23B)
        continue;
      out.push_back({c, rs[i].U32(3), rs[i].U16(7)});
      // The bound check comes first, so a transfer logged as the very last request fails the
      // expectation instead of reading past the log.
      EXPECT_TRUE(i + 1 < rs.size() &&
                  (rs[i + 1].Command() == 0xF23E || rs[i + 1].Command() == 0xF23B))
          << "transfer without status query";
    }
    return out;
  }
};

// Unaligned reads are split by alignment. 0x20000001 for 7 bytes reads 3 bytes up to the word
// boundary, then one 4-byte word. 0x20000002 for 3 bytes reads a 16-bit pair, then one byte.
// Firmware without 16-bit transfers (V2 J25) reads that 2-byte case as a single 8-bit transfer. An
// aligned 7 bytes becomes 4 + 2 + 1 on generation 3 but 4 + 3 on V2 J25.
TEST_F(DbgDevMemorySplit, ReadsSplitByAlignment) {
  struct Case {
    int v, j;
    uint32_t address, length;
    std::vector<Xfer> expected;
  } cases[] = {
      // 8-bit head up to the word, then one word.
      {3, 20, 0x20000001, 7, {{0xF20C, 0x20000001, 3}, {0xF207, 0x20000004, 4}}},
      // 16-bit head, 8-bit tail.
      {3, 20, 0x20000002, 3, {{0xF247, 0x20000002, 2}, {0xF20C, 0x20000004, 1}}},
      // Without 16-bit transfers one 8-bit transfer of two bytes.
      {2, 25, 0x20000002, 2, {{0xF20C, 0x20000002, 2}}},
      // Length 1 at 2 mod 4 takes a byte.
      {3, 20, 0x20000002, 1, {{0xF20C, 0x20000002, 1}}},
      // Aligned with a 16-bit then an 8-bit tail.
      {3,
       20,
       0x20000000,
       7,
       {{0xF207, 0x20000000, 4}, {0xF247, 0x20000004, 2}, {0xF20C, 0x20000006, 1}}},
      // Older firmware: 8-bit tail of three bytes.
      {2, 25, 0x20000000, 7, {{0xF207, 0x20000000, 4}, {0xF20C, 0x20000004, 3}}},
  };
  for (const Case& c : cases) {
    // Product 0x3A41 is used for generation 2 and 0x3A50 otherwise.
    SetVersion(c.v, c.j, c.v == 2 ? 0x3A41 : 0x3A50);
    OpenQuiet();
    std::vector<uint8_t> buf(c.length);
    EXPECT_EQ(dev->ReadMemory(c.address, buf.data(), c.length, nullptr, 0), DBGDEV_OK);
    EXPECT_EQ(Transfers(), c.expected) << std::hex << c.address << "+" << c.length;
  }
}

// With a 1024-byte limit, a 4096-byte read from 0x20000200 first stops at the 1 KiB boundary
// 0x20000400 (512 bytes). It then takes three 1024-byte blocks and a final 512, for 512 + 3 × 1024
// + 512 = 4096.
TEST_F(DbgDevMemorySplit, BodyStaysInsideTransferLimitAnd1kBlocks) {
  // Limit 1024 (first generation): 512, 1024, 1024, 1024, 512.
  SetVersion(1, 20, 0x3A40);
  OpenQuiet();
  std::vector<uint8_t> buf(4096);
  ASSERT_EQ(dev->ReadMemory(0x20000200, buf.data(), 4096, nullptr, 0), DBGDEV_OK);
  std::vector<Xfer> small = {{0xF207, 0x20000200, 512},
                             {0xF207, 0x20000400, 1024},
                             {0xF207, 0x20000800, 1024},
                             {0xF207, 0x20000C00, 1024},
                             {0xF207, 0x20001000, 512}};
  EXPECT_EQ(Transfers(), small);

  // Limit 6144 at a fast SWD clock: one transfer.
  SetVersion(3, 20);
  OpenQuiet();
  // Debug mode is entered first, and the log is then cleared so that only the read's transfers are
  // compared.
  ASSERT_EQ(dev->EnterDebugMode(1, 255, 0), DBGDEV_OK);
  S().records.clear();
  ASSERT_EQ(dev->ReadMemory(0x20000200, buf.data(), 4096, nullptr, 0), DBGDEV_OK);
  std::vector<Xfer> one = {{0xF207, 0x20000200, 4096}};
  EXPECT_EQ(Transfers(), one);

  // A slow clock never uses more than 1024 bytes.
  ASSERT_EQ(dev->SetComFreq(DBGDEV_COM_SWD, 950), DBGDEV_OK);
  EXPECT_EQ(dev->TransferLimit(), 1024u);
  std::vector<uint8_t> big(8192);
  S().records.clear();
  ASSERT_EQ(dev->WriteMemory(0x20000000, big.data(), 8192, nullptr, 0), DBGDEV_OK);
  auto ws = Transfers();
  ASSERT_EQ(ws.size(), 8u);
  for (const Xfer& x : ws)
    EXPECT_EQ(x.length, 1024u);
  EXPECT_EQ(ws[0].command, 0xF208);
}

// Each start offset 0..3 is combined with lengths from 1 to 1030. The data pattern i × 7 + offset
// makes misplaced bytes visible. The read buffer is two bytes longer and prefilled with 0xEE to
// catch writes past the requested length.
TEST_F(DbgDevMemorySplit, DataRoundTripsAtEveryAlignment) {
  OpenQuiet();
  for (uint32_t offset = 0; offset < 4; ++offset) {
    for (uint32_t length : {1u, 2u, 3u, 5u, 13u, 1030u}) {
      std::vector<uint8_t> data(length);
      for (uint32_t i = 0; i < length; ++i)
        data[i] = static_cast<uint8_t>(i * 7 + offset);
      const uint32_t a = 0x20001000 + offset;
      ASSERT_EQ(dev->WriteMemory(a, data.data(), length, nullptr, 0), DBGDEV_OK);
      std::vector<uint8_t> back(length + 2, 0xEE);
      ASSERT_EQ(dev->ReadMemory(a, back.data(), length, nullptr, 0), DBGDEV_OK);
      EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin())) << offset << "/" << length;
      EXPECT_EQ(back[length], 0xEE); // nothing written behind the buffer
    }
  }
}

// A single-byte access carries two data bytes while its length field stays 1. The write duplicates
// the byte (0xC3, 0xC3), and the byte read still returns the value at 0x20000003.
TEST_F(DbgDevMemorySplit, SingleByteTransfersMoveTwoBytesThroughScratch) {
  OpenQuiet();
  S().memory[0x20000003] = 0x5A;
  uint8_t one[1] = {0};
  ASSERT_EQ(dev->ReadMemory_8Bit(0x20000003, one, 1, nullptr, 0), DBGDEV_OK);
  EXPECT_EQ(one[0], 0x5A);
  const uint8_t w = 0xC3;
  ASSERT_EQ(dev->WriteMemory_8Bit(0x20000005, &w, 1, nullptr, 0), DBGDEV_OK);
  auto writes = S().Of(0xF20D);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].U16(7), 1);
  EXPECT_EQ(writes[0].dataLength, 2u);
  EXPECT_EQ(writes[0].out, (std::vector<uint8_t>{0xC3, 0xC3}));
  EXPECT_EQ(S().Of(0xF20C)[0].dataLength, 2u);
}

// The cases are evaluated when the array is initialized, and all of them are refused or accepted
// locally with nothing sent. A zero length with a null buffer is OK, but a null buffer with length
// 4 is not. Also refused on V2 J23: address 0x20000002 (misaligned), length 6 (not a multiple of
// 4), 2048 bytes (above the 0x400 limit traced here), the access option, 16-bit reads, and 8-bit
// transfers of 65 bytes.
TEST_F(DbgDevMemorySplit, SingleTransferChecksSendNothing) {
  SetVersion(2, 23, 0x3A41);
  OpenQuiet();
  uint8_t buf[2048] = {};
  AccessOption opt{1, 0};
  struct Case {
    int got, expected;
  } cases[] = {
      {dev->ReadMemory_32Bit(0x20000000, nullptr, 0, nullptr, 0), DBGDEV_OK},
      {dev->ReadMemory_32Bit(0x20000000, nullptr, 4, nullptr, 0), DBGDEV_E_BAD_ARGUMENT},
      {dev->ReadMemory_32Bit(0x20000002, buf, 4, nullptr, 0), DBGDEV_E_BAD_ARGUMENT},
      {dev->ReadMemory_32Bit(0x20000000, buf, 6, nullptr, 0), DBGDEV_E_BAD_ARGUMENT},
      {dev->ReadMemory_32Bit(0x20000000, buf, 2048, nullptr, 0), DBGDEV_E_BAD_ARGUMENT},
      {dev->ReadMemory_32Bit(0x20000000, buf, 4, nullptr, 0, &opt), DBGDEV_E_NOT_SUPPORTED},
      {dev->ReadMemory_16Bit(0x20000000, buf, 2, nullptr, 0), DBGDEV_E_NOT_SUPPORTED},
      {dev->ReadMemory_8Bit(0x20000000, buf, 65, nullptr, 0), DBGDEV_E_BAD_ARGUMENT},
      {dev->WriteMemory_8Bit(0x20000000, buf, 65, nullptr, 0), DBGDEV_E_BAD_ARGUMENT},
      {dev->ReadMemory(0x20000000, buf, 4, nullptr, 0, &opt), DBGDEV_E_NOT_SUPPORTED},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    EXPECT_EQ(cases[i].got, cases[i].expected) << "case " << i;
  }
  EXPECT_TRUE(S().records.empty());
  EXPECT_TRUE(TraceLog::Contains("Misaligned value in ReadMemory_32Bit parameter"));
  EXPECT_TRUE(TraceLog::Contains("Wrong ReadMemory_32Bit SizeInBytes parameter (0x000800 > "
                                 "0x000400)"));
}

// On the default third-generation probe an 8-bit read may reach 512 bytes, but 513 is refused. The
// 8-bit write limit stays below 65.
TEST_F(DbgDevMemorySplit, EightBitReadLimitGrowsFromGeneration3) {
  OpenQuiet();
  uint8_t buf[600];
  EXPECT_EQ(dev->ReadMemory_8Bit(0x20000000, buf, 512, nullptr, 0), DBGDEV_OK);
  EXPECT_EQ(dev->ReadMemory_8Bit(0x20000000, buf, 513, nullptr, 0), DBGDEV_E_BAD_ARGUMENT);
  EXPECT_EQ(dev->WriteMemory_8Bit(0x20000000, buf, 65, nullptr, 0), DBGDEV_E_BAD_ARGUMENT);
}

// Addresses 0x20000800..0x20000FFF fault. A 0x1000-byte read from 0x20000400 succeeds for its
// first 1 KiB block, then fails on the next. The call returns E_AP_FAULT, reports 0x20000800 as
// the fault address, and traces error 32.
TEST_F(DbgDevMemorySplit, FaultStopsTheTransferAndReportsItsAddress) {
  OpenQuiet();
  S().faultStart = 0x20000800;
  S().faultEnd = 0x20000FFF;
  std::vector<uint8_t> buf(0x1000);
  uint32_t fault = 0;
  EXPECT_EQ(dev->ReadMemory(0x20000400, buf.data(), 0x1000, &fault, 0), DBGDEV_E_AP_FAULT);
  EXPECT_EQ(fault, 0x20000800u);
  EXPECT_TRUE(TraceLog::Contains("Error (32) in ReadMemory_32Bit"));
  // Older firmware reports the fault without an address.
  SetVersion(2, 14, 0x3A41);
  OpenQuiet();
  fault = 1;
  EXPECT_EQ(dev->ReadMemory(0x20000800, buf.data(), 4, &fault, 0), DBGDEV_E_AP_FAULT);
  EXPECT_EQ(fault, 0u);
  EXPECT_EQ(S().Of(0xF23B).size(), 1u);
}

// Width 0 forces byte transfers. The 100 bytes from 0x2000003E split at 64-byte boundaries: 2
// bytes to 0x20000040, then 64, then 34, for 2 + 64 + 34 = 100.
TEST_F(DbgDevMemorySplit, ForcedWidthTransfers) {
  OpenQuiet();
  uint8_t buf[200];
  ASSERT_EQ(dev->ReadMemoryAs(0x2000003E, buf, 100, nullptr, 0, nullptr, 0), DBGDEV_OK);
  std::vector<Xfer> bytes = {
      {0xF20C, 0x2000003E, 2}, {0xF20C, 0x20000040, 64}, {0xF20C, 0x20000080, 34}};
  EXPECT_EQ(Transfers(), bytes);
  S().records.clear();
  // Width 1 uses 16-bit transfers for the aligned middle. 8 bytes from 0x20000001 become 1 byte, 6
  // bytes from 0x20000002, and 1 byte at 0x20000008.
  ASSERT_EQ(dev->ReadMemoryAs(0x20000001, buf, 8, nullptr, 0, nullptr, 1), DBGDEV_OK);
  std::vector<Xfer> halves = {
      {0xF20C, 0x20000001, 1}, {0xF247, 0x20000002, 6}, {0xF20C, 0x20000008, 1}};
  EXPECT_EQ(Transfers(), halves);
}

// ---------------------------------------------------------------- registers

TEST_F(DbgDevMemorySplit, RegisterReadWriteAndVerifyStatus) {
  // Register 5 reads back the fake's value. Status 13 on the register write 0xF234 is only traced
  // and still returns OK, while status 14 turns into E_UNEXPECTED.
  OpenQuiet();
  S().regs[5] = 0x12345678;
  uint32_t v = 0;
  ASSERT_EQ(dev->ReadRegister(5, &v, 0), DBGDEV_OK);
  EXPECT_EQ(v, 0x12345678u);
  S().forcedStatus[0xF234].push_back(13);
  EXPECT_EQ(dev->WriteRegister(16, 0x01000000, 0), DBGDEV_OK);
  EXPECT_TRUE(TraceLog::Contains("Core register write verif error (ignored)"));
  S().forcedStatus[0xF234].push_back(14);
  EXPECT_EQ(dev->WriteRegister(16, 0, 0), DBGDEV_E_UNEXPECTED);
  // Extended selectors need recent firmware.
  SetVersion(3, 12);
  OpenQuiet();
  EXPECT_EQ(dev->ReadRegister(0x80, &v, 0), DBGDEV_E_NOT_SUPPORTED);
  EXPECT_EQ(dev->WriteRegister(0x80, 0, 0), DBGDEV_E_NOT_SUPPORTED);
  EXPECT_TRUE(S().records.empty());
}

// The register block is laid out differently from the probe's numbering. Registers 0..14 land in
// words 0..14, and PC (15) goes to word 21. xPSR (16) goes to word 20, MSP to 18, PSP to 19, and
// register 20 to word 22.
TEST_F(DbgDevMemorySplit, RegisterBlockIsRebuiltFromTheAnswer) {
  OpenQuiet();
  for (int i = 0; i <= 14; ++i)
    S().regs[i] = 0x100 + i;
  S().regs[15] = 0x08000123; // PC
  S().regs[16] = 0xF900FE1F; // xPSR
  S().regs[17] = 0x20008000; // MSP
  S().regs[18] = 0x20007000; // PSP
  S().regs[20] = 0x01020304; // special registers
  ASSERT_EQ(dev->ReadAllRegisters(0), DBGDEV_OK);
  const CoreRegisterBlock& b = dev->RegisterBlock();
  for (int i = 0; i <= 14; ++i)
    EXPECT_EQ(b.word[i], 0x100u + i);
  EXPECT_EQ(b.word[21], 0x08000123u);
  EXPECT_EQ(b.word[20], 0xF900FE1Fu);
  EXPECT_EQ(b.word[18], 0x20008000u);
  EXPECT_EQ(b.word[19], 0x20007000u);
  EXPECT_EQ(b.word[22], 0x01020304u);
  // Words 15 to 17 are masked copies of xPSR 0xF900FE1F: its top five bits give 0xF8000000, its
  // low bits give 0x1F, and bit 24 plus bits 15..10 give 0x0100FC00.
  EXPECT_EQ(b.word[15], 0xF8000000u);
  EXPECT_EQ(b.word[16], 0x1Fu);
  EXPECT_EQ(b.word[17], 0x0100FC00u);

  // For the FPU block, fake register 64 fills word 0 and register 96 fills word 32.
  S().regs[64] = 0x3F800000;
  S().regs[96] = 0x03000000;
  ASSERT_EQ(dev->ReadAllFpuRegisters(0), DBGDEV_OK);
  EXPECT_EQ(dev->FpuBlock().word[0], 0x3F800000u);
  EXPECT_EQ(dev->FpuBlock().word[32], 0x03000000u);
}

// GetVersion fills seven bytes: generation, JTAG version, the fake's aux value, then two 16-bit
// values low byte first. The first of these is 0x2F1C and the second is the product id.
TEST_F(DbgDevMemorySplit, VersionArrayAndDapRegisters) {
  SetVersion(2, 30, 0x3A42);
  S().aux = 5;
  OpenQuiet();
  uint8_t v[7];
  ASSERT_EQ(dev->GetVersion(v), DBGDEV_OK);
  EXPECT_EQ(v[0], 2);
  EXPECT_EQ(v[1], 30);
  EXPECT_EQ(v[2], 5);
  EXPECT_EQ(v[3] | v[4] << 8, 0x2F1C);
  EXPECT_EQ(v[5] | v[6] << 8, 0x3A42);
  S().dapRegs[0xFFFF0000] = 0x2BA01477;
  uint32_t dpidr = 0;
  // Address 0xFFFF with register 0 returns the value seeded at key 0xFFFF0000. On V2 J23 the same
  // read is refused.
  ASSERT_EQ(dev->ReadDapRegister(0xFFFF, 0, &dpidr), DBGDEV_OK);
  EXPECT_EQ(dpidr, 0x2BA01477u);
  SetVersion(2, 23, 0x3A42);
  OpenQuiet();
  EXPECT_EQ(dev->ReadDapRegister(0xFFFF, 0, &dpidr), DBGDEV_E_NOT_SUPPORTED);
}
