// Register modules against the simulated Cortex-M3, M4F and M33 through
// the real probe gate: the g text and single reads agree with what the
// chip holds, writes land in the chip with the right selectors, and every
// probe failure is reported as a failure.
#include <memory>

#include "modules/cortex_m_register_modules.h"
#include "module_test_support.h"

// The CPU emulator under the simulated chip keeps translation blocks it
// never frees; the leak check is about the modules, not about it.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer calls this hook for its suppression list; only leaks whose stack includes
  // libunicorn.so are ignored.
  return "leak:libunicorn.so\n";
}

namespace {

using U64 = EndianAwareType<unsigned long long>;
using U32 = EndianAwareType<unsigned int>;

// The 32-bit value that 8 digits of a g text spell (target byte order).
uint32_t Field(const std::string& text, size_t index) {
  // The digits give the bytes in target order, so "78563412" parses to 0x78563412 and the swap
  // yields 0x12345678.
  uint32_t v = 0;
  EXPECT_TRUE(parseHexField32(text.c_str() + 8 * index, v));
  return __builtin_bswap32(v);
}

std::string Print(RegisterModule& m, bool description, bool fromCache = false) {
  char buffer[kRegisterTextBufferSize];
  const int n = m.printAllRegisters(buffer, sizeof buffer, description, fromCache);
  // A failed print (0 or less) becomes the empty string, which tests compare against "".
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::string Hex32(uint32_t v) {
  // Only the 8 digits are taken into the string, so nothing depends on a terminator after them.
  char text[9];
  appendHex32(text, 0, v);
  return std::string(text, 8);
}

uint64_t Get(RegisterModule& m, uint32_t number) {
  // The register value is preset, so a read that writes nothing returns 0xDEADBEEF instead of a
  // plausible value.
  U64 v(0xDEADBEEFull);
  EXPECT_EQ(m.getRegisterValue(number, v), 0) << number;
  return v.toLittleEndian();
}

int Set(RegisterModule& m, uint32_t number, uint64_t value) {
  return m.setRegisterValue(number, U64::fromLittleEndian(value));
}

} // namespace

// ---------------------------------------------------------------- text helpers

TEST(RegisterText, WordsAreWrittenInTargetByteOrder) {
  char text[9] = {};
  // appendHex32 returns the digit count and writes the low byte first.
  EXPECT_EQ(appendHex32(text, 0, 0x12345678), 8u);
  EXPECT_STREQ(text, "78563412");
  uint32_t v = 0;
  EXPECT_TRUE(parseHexField32("78563412", v));
  EXPECT_EQ(v, 0x78563412u);
  EXPECT_FALSE(parseHexField32("7856341#", v));
  EXPECT_FALSE(parseHexField32("785634", v));
  // Numbers 26 to 41 (d0 to d15) are 64-bit; 42 (FPSCR) and the core numbers are 32-bit.
  EXPECT_EQ(RegisterModule::registerBitSize(26), 64);
  EXPECT_EQ(RegisterModule::registerBitSize(41), 64);
  EXPECT_EQ(RegisterModule::registerBitSize(42), 32);
  EXPECT_EQ(RegisterModule::registerBitSize(15), 32);
}

TEST(RegisterText, TargetDescriptionsNameTheArchitectureAndTheirGroups) {
  struct Case {
    bool fpu, secExt;
    const char* feature;
    bool present;
  } cases[] = {
      {false, false, "org.gnu.gdb.arm.vfp", false},
      {false, false, "org.gnu.gdb.arm.secext", false},
      {true, false, "org.gnu.gdb.arm.vfp", true},
      {true, false, "org.gnu.gdb.arm.secext", false},
      {false, true, "org.gnu.gdb.arm.secext", true},
      {true, true, "org.gnu.gdb.arm.vfp", true},
      {true, true, "org.gnu.gdb.arm.secext", true},
  };
  for (const Case& c : cases) {
    const std::string xml = targetDescriptionXml(c.fpu, c.secExt);
    EXPECT_NE(xml.find("<target><architecture>arm</architecture><feature "), std::string::npos);
    EXPECT_NE(xml.find("<reg name=\"xpsr\" bitsize=\"32\" regnum=\"25\"/>"), std::string::npos);
    // The description must be a single line.
    EXPECT_EQ(xml.find("\n"), std::string::npos);
    // The vfp feature appears only with an FPU, and secext only with the security extension.
    EXPECT_EQ(xml.find(c.feature) != std::string::npos, c.present) << c.fpu << c.secExt;
  }
  EXPECT_NE(
      std::string(targetDescriptionXml(true, true))
          .find("<reg name=\"control_ns\" bitsize=\"32\" regnum=\"114\"/></feature></target>"),
      std::string::npos);
}

// With the gate closed, writes and G return kProbeClosed, and a read returns -1 leaving its value
// untouched. Printing returns 0 and leaves the buffer as it was, from the cache too, since no full
// read ever filled it.
TEST(RegisterModuleClosedGate, WritesAnswer2WithoutProbeTraffic) {
  DbgDevAccess::getInstance().close();
  CM4RegisterModule m(nullptr, 0);
  EXPECT_EQ(Set(m, 0, 1), RegisterModule::kProbeClosed);
  // 448 digits is the full floating-point layout, so the refusal comes from the gate and not from
  // the length.
  EXPECT_EQ(m.writeAllRegisters(std::string(448, '0').c_str()), RegisterModule::kProbeClosed);
  U64 v(7);
  EXPECT_EQ(m.getRegisterValue(0, v), -1);
  EXPECT_EQ(v.toLittleEndian(), 7u); // untouched
  char buffer[kRegisterTextBufferSize] = "x";
  EXPECT_EQ(m.printAllRegisters(buffer, sizeof buffer, true, false), 0);
  EXPECT_EQ(m.printAllRegisters(buffer, sizeof buffer, true, true), 0); // never refreshed
  EXPECT_STREQ(buffer, "x");
}

// ---------------------------------------------------------------- Cortex-M3

// G with the very text g gave, with the target description and without:
// accepted, and g gives the same text again (nothing read from the old
// layout's filler lands in a floating-point register).
void ExpectGTakesWhatGGives(RegisterModule& m, const char* chip) {
  // The description layout is the reference. Both layouts are written back, and the description
  // text must come out unchanged each time.
  const std::string whole = Print(m, true);
  for (bool description : {true, false}) {
    const std::string name = std::string(chip) + (description ? "" : ", no description");
    const std::string text = Print(m, description);
    ASSERT_FALSE(text.empty()) << name;
    EXPECT_EQ(m.writeAllRegisters(text.c_str()), 0) << name << ": " << text.size() << " digits";
    EXPECT_EQ(Print(m, true), whole) << name;
  }
}

class CortexM3Registers : public SimChipTest {
protected:
  void SetUp() override { StartChip("m3.probe"); }
  CM3RegisterModule m{nullptr, 0};
};

// The description text is 23 words (184 digits): r0 to r15, xPSR, then the four bytes of selector
// 20 as one word each (low byte first), then MSP and PSP.
TEST_F(CortexM3Registers, GTextMatchesTheChipAndTheResetVector) {
  const std::string text = Print(m, true);
  ASSERT_EQ(text.size(), 184u);
  for (uint8_t i = 0; i <= 15; ++i)
    EXPECT_EQ(Field(text, i), Reg(i)) << int(i);
  // The vector holds the handler with bit 0 set; the PC field shows it cleared.
  EXPECT_EQ(Field(text, 15), Word(0x08000004) & ~1u); // reset handler
  EXPECT_EQ(Field(text, 13), Word(0x08000000));       // initial stack pointer
  EXPECT_EQ(Field(text, 16), Reg(16));
  const uint32_t special = Reg(20);
  for (unsigned b = 0; b < 4; ++b)
    EXPECT_EQ(Field(text, 17 + b), (special >> (8 * b)) & 0xFF);
  EXPECT_EQ(Field(text, 21), Reg(17));
  EXPECT_EQ(Field(text, 22), Reg(18));

  // Without a description GDB's 48-word default is sent: the 16 core words, 25 zero words of
  // filler, then the same 7 words as above.
  const std::string plain = Print(m, false);
  ASSERT_EQ(plain.size(), 384u);
  EXPECT_EQ(plain.substr(0, 128), text.substr(0, 128));
  EXPECT_EQ(plain.substr(128, 200), std::string(200, '0'));
  EXPECT_EQ(plain.substr(328), text.substr(128));
}

TEST_F(CortexM3Registers, SingleReadsAndWritesReachTheChip) {
  // PRIMASK is set first so that the BASEPRI case can show bit 0 kept.
  ASSERT_EQ(gate().WriteRegister(20, 0x00000001, 0), DBGDEV_OK); // PRIMASK set
  struct Case {
    uint32_t number;
    uint64_t value;
    int selector;
    uint32_t sent;
  } cases[] = {
      {0, 0x12345678, 0, 0x12345678},
      {12, 0xCAFEF00D, 12, 0xCAFEF00D},
      {15, 0x08000100, 15, 0x08000101}, // the Thumb bit of the return address
      {25, 0x00000000, 16, 0x01000000}, // only the T bit: IPSR stays as given
      {25, 0x80000003, 16, 0x81000003},
      {94, 0x1234, 20, 0x00003401}, // BASEPRI byte over a fresh PRIMASK
      {97, 0x20010000, 17, 0x20010000},
      {98, 0x20008000, 18, 0x20008000},
  };
  for (const Case& c : cases) {
    // Cleared so each case sees exactly its own write.
    P().records.clear();
    ASSERT_EQ(Set(m, c.number, c.value), 0) << c.number;
    const auto writes = P().RegisterWrites();
    ASSERT_EQ(writes.size(), 1u) << c.number;
    EXPECT_EQ(writes[0].first, c.selector);
    EXPECT_EQ(writes[0].second, c.sent) << c.number;
  }
  EXPECT_EQ(Reg(0), 0x12345678u);
  EXPECT_EQ(Get(m, 0), 0x12345678u);
  // The PC reads back without the Thumb bit that was added when writing it.
  EXPECT_EQ(Get(m, 15), 0x08000100u);
  EXPECT_EQ(Get(m, 94), 0x34u);
  EXPECT_EQ(Get(m, 93), 1u);
  EXPECT_EQ(Get(m, 97), 0x20010000u);

  // Numbers without a register: success, value 0, no probe write.
  P().records.clear();
  // On the M3 these numbers have no register: reads give 0 and writes succeed, but nothing is sent
  // to the chip.
  for (uint32_t number : {16u, 20u, 24u, 26u, 42u, 99u, 114u, 200u}) {
    EXPECT_EQ(Get(m, number), 0u) << number;
    EXPECT_EQ(Set(m, number, 5), 0) << number;
  }
  EXPECT_EQ(P().Count(0xF234), 0u);
}

// 23 words are built, but G needs only the first 21 (168 digits) and writes just r0 to PC, 16
// writes, stopping at the '#'. One digit short is refused with no writes at all.
TEST_F(CortexM3Registers, GPacketWritesR0ToPcOnly) {
  const uint32_t xpsr = Reg(16), msp = Reg(17), psp = Reg(18);
  std::string text;
  for (uint32_t i = 0; i < 15; ++i)
    text += Hex32(0x11111111u * (i % 15 + 1) + i);
  text += "00000000";                                           // PC
  text += Hex32(0) + Hex32(1) + Hex32(0) + Hex32(0) + Hex32(0); // xPSR, special registers
  text += Hex32(0x20000100) + Hex32(0x20000200);                // MSP, PSP
  ASSERT_EQ(text.size(), 184u);
  EXPECT_EQ(m.writeAllRegisters(text.substr(0, 167).c_str()), RegisterModule::kMalformed);
  EXPECT_EQ(P().Count(0xF234), 0u);
  ASSERT_EQ(m.writeAllRegisters((text.substr(0, 168) + "#").c_str()), 0);
  EXPECT_EQ(P().Count(0xF234), 16u);
  for (uint8_t i = 0; i < 13; ++i)
    EXPECT_EQ(Reg(i), 0x11111111u * (i % 15 + 1) + i) << int(i);
  // PC was given as 0; the write carries the Thumb bit, so 1 is sent.
  EXPECT_EQ(P().RegisterWrites().back(), std::make_pair(15, 1u));
  // SP is the current stack pointer (MSP here): written through selector 13.
  EXPECT_EQ(Reg(17), (0x11111111u * 14 + 13) & ~3u);
  EXPECT_NE(Reg(17), msp);
  EXPECT_EQ(Reg(16), xpsr);
  EXPECT_EQ(Reg(18), psp);
  // A field without its eight digits is refused where it starts.
  P().records.clear();
  std::string bad = text;
  // This corrupts a digit of the r3 field. r0 to r2 are already written (3 writes) and are not
  // undone.
  bad[8 * 3 + 2] = 'x';
  EXPECT_EQ(m.writeAllRegisters(bad.c_str()), RegisterModule::kMalformed);
  EXPECT_EQ(P().Count(0xF234), 3u);
}

TEST_F(CortexM3Registers, CacheKeepsTheLastFullRead) {
  // A module that never did a full read has nothing cached, so printing from the cache returns 0.
  CM3RegisterModule fresh(nullptr, 0);
  char buffer[kRegisterTextBufferSize];
  EXPECT_EQ(fresh.printAllRegisters(buffer, sizeof buffer, true, true), 0);
  ASSERT_EQ(gate().WriteRegister(3, 0x33333333, 0), DBGDEV_OK);
  const std::string before = Print(fresh, true);
  ASSERT_EQ(gate().WriteRegister(3, 0x44444444, 0), DBGDEV_OK);
  // The single read returns the chip's new value, but the cached text still holds 0x33333333 from
  // the earlier full print.
  EXPECT_EQ(Get(fresh, 3), 0x44444444u); // a single read leaves the cache alone
  const std::string cached = Print(fresh, true, true);
  EXPECT_EQ(cached, before);
  EXPECT_EQ(Field(cached, 3), 0x33333333u);
  // A buffer too small for the text is refused, not overrun.
  EXPECT_EQ(fresh.printAllRegisters(buffer, 184, true, true), 0);
  EXPECT_EQ(fresh.printAllRegisters(buffer, 185, true, true), 184);
}

TEST_F(CortexM3Registers, ProbeFailuresAreReportedAsFailures) {
  LogCapture log;
  // A failed single write.
  P().rules.push_back({0xF234, 0, -1, 0, -1});
  EXPECT_EQ(Set(m, 0, 0x55), RegisterModule::kWriteFailed);
  EXPECT_TRUE(log.Contains("Failed to assign value 55, to register 0"));
  // G stops at the failed write and says so.
  P().records.clear();
  // G attempts r0 first, fails there, and makes no further write.
  EXPECT_EQ(m.writeAllRegisters(std::string(184, '0').c_str()), RegisterModule::kWriteFailed);
  EXPECT_EQ(P().Count(0xF234), 1u);
  P().rules.clear();
  // A composed write whose current word cannot be read writes nothing.
  P().records.clear();
  // The 0xF23A read now fails. Register 95 is written as a read-modify-write, so no write is sent.
  // The rule stays in place for the reads below.
  P().rules.push_back({0xF23A, -1, -1, 0, -1});
  EXPECT_EQ(Set(m, 95, 1), RegisterModule::kWriteFailed);
  EXPECT_EQ(P().Count(0xF234), 0u);
  U64 v(0x77);
  EXPECT_EQ(m.getRegisterValue(0, v), -1);
  EXPECT_EQ(v.toLittleEndian(), 0x77u);
  EXPECT_TRUE(log.Contains("FAILED to REGISTER Values from the target"));
  EXPECT_EQ(Print(m, true), "");
  EXPECT_TRUE(log.Contains("CM3 Failed to read all registers"));
  U32 narrow(9);
  // The 32-bit read reports failure like the 64-bit one, but its value reads 0 rather than the
  // preset 9.
  EXPECT_EQ(m.getRegisterValue(0, narrow), -1);
  EXPECT_EQ(narrow.toLittleEndian(), 0u);
}

// ---------------------------------------------------------------- Cortex-M4F

class CortexM4Registers : public SimChipTest {
protected:
  // S0 to S31 (selectors 64 to 95) are set to 0x3F800000 + s, and FPSCR (selector 33) to
  // 0x03000000. The records are then cleared so tests count only their own traffic.
  void SetUp() override {
    StartChip("");
    for (uint8_t s = 0; s < 32; ++s) {
      ASSERT_EQ(gate().WriteRegister(64 + s, 0x3F800000u + s, 0), DBGDEV_OK);
    }
    ASSERT_EQ(gate().WriteRegister(33, 0x03000000, 0), DBGDEV_OK);
    P().records.clear();
  }
  CM4RegisterModule m{nullptr, 0};
};

TEST_F(CortexM3Registers, GTakesWhatGGives) {
  ExpectGTakesWhatGGives(m, "M3");
}

TEST_F(CortexM4Registers, GTakesWhatGGives) {
  ExpectGTakesWhatGGives(m, "M4F");
}

TEST_F(CortexM4Registers, GTextCarriesTheFloatingPointBlock) {
  const std::string text = Print(m, true);
  // The 56 words are: 16 core, xPSR, S0 to S31 (fields 17 to 48), FPSCR (49), the four special
  // bytes (50 to 53), then MSP and PSP.
  ASSERT_EQ(text.size(), 448u);
  for (uint8_t i = 0; i <= 15; ++i)
    EXPECT_EQ(Field(text, i), Reg(i));
  EXPECT_EQ(Field(text, 16), Reg(16));
  for (uint8_t s = 0; s < 32; ++s)
    EXPECT_EQ(Field(text, 17 + s), 0x3F800000u + s);
  EXPECT_EQ(Field(text, 49), 0x03000000u);
  EXPECT_EQ(Field(text, 54), Reg(17));
  EXPECT_EQ(Field(text, 55), Reg(18));
  // Without a description GDB expects its default layout: no FP words.
  EXPECT_EQ(Print(m, false).size(), 384u);

  // Each double packs the odd single above the even one: d0 is S1:S0, and d15 (41) is S31:S30.
  EXPECT_EQ(Get(m, 26), uint64_t(0x3F800001) << 32 | 0x3F800000);
  EXPECT_EQ(Get(m, 41), uint64_t(0x3F80001F) << 32 | 0x3F80001E);
  EXPECT_EQ(Get(m, 42), 0x03000000u); // FPSCR as the chip holds it
}

TEST_F(CortexM4Registers, DoubleWritesGoLowHalfFirst) {
  // The low word goes to S0 (selector 64) before the high word 0x3FF00000 goes to S1. FPSCR (42)
  // is written through selector 33.
  ASSERT_EQ(Set(m, 26, 0x3FF0000000000000ull), 0); // d0 = 1.0
  auto writes = P().RegisterWrites();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0], std::make_pair(64, 0u));
  EXPECT_EQ(writes[1], std::make_pair(65, 0x3FF00000u));
  EXPECT_EQ(Get(m, 26), 0x3FF0000000000000ull);
  ASSERT_EQ(Set(m, 42, 0x00400000), 0);
  EXPECT_EQ(Reg(33), 0x00400000u);

  // d3 whose low half cannot be written: S7 is not touched.
  LogCapture log;
  P().records.clear();
  // The rule fails the write to selector 70, S6, which is d3's low half. The write stops there,
  // leaving S7 at its setup value, and the low half is what the log names.
  P().rules.push_back({0xF234, 70, -1, 0, 1});
  EXPECT_EQ(Set(m, 29, 0x1111111122222222ull), RegisterModule::kWriteFailed);
  EXPECT_EQ(P().Count(0xF234), 1u);
  EXPECT_EQ(Reg(71), 0x3F800007u);
  EXPECT_TRUE(log.Contains("Failed to assign value 22222222, to register 29"));
}

TEST_F(CortexM4Registers, GPacketWritesCoreXpsrDoublesAndFpscr) {
  const uint32_t special = Reg(20), psp = Reg(18);
  std::string text;
  for (uint32_t i = 0; i < 15; ++i)
    text += Hex32(0xA0000000u + i);
  text += Hex32(0x08000200);
  text += Hex32(0x21000000);
  for (uint32_t d = 0; d < 16; ++d)
    text += Hex32(0x100 + 2 * d) + Hex32(0x100 + 2 * d + 1);
  text += Hex32(0x02000000);
  text += Hex32(1) + Hex32(0) + Hex32(0) + Hex32(0) + Hex32(0x20001000) + Hex32(0x20002000);
  ASSERT_EQ(text.size(), 448u);
  // A text one digit short of 448 is refused, and so is the 336-digit layout; neither sends a
  // write.
  EXPECT_EQ(m.writeAllRegisters(text.substr(0, 431).c_str()), RegisterModule::kMalformed);
  // GDB's layout without a description is shorter than the floating-point one.
  EXPECT_EQ(m.writeAllRegisters(std::string(336, '0').c_str()), RegisterModule::kMalformed);
  EXPECT_EQ(P().Count(0xF234), 0u);
  // The special-byte words, MSP and PSP in the text are not written, so selectors 20 and 18 keep
  // their values.
  ASSERT_EQ(m.writeAllRegisters((text + "#").c_str()), 0);
  for (uint8_t i = 0; i < 15; ++i) {
    if (i != 13) {
      EXPECT_EQ(Reg(i), 0xA0000000u + i);
    }
  }
  // 0xA000000D is written as 0xA000000C.
  EXPECT_EQ(Reg(13), 0xA000000Cu); // stack pointers are word-aligned
  EXPECT_EQ(Reg(15), 0x08000200u);
  EXPECT_EQ(Reg(16), 0x21000000u);
  for (uint8_t s = 0; s < 32; ++s)
    EXPECT_EQ(Reg(64 + s), 0x100u + s) << int(s);
  EXPECT_EQ(Reg(33), 0x02000000u);
  EXPECT_EQ(Reg(20), special);
  EXPECT_EQ(Reg(18), psp);
}

TEST_F(CortexM4Registers, FloatingPointBlockFailureFailsOnlyWhatNeedsIt) {
  LogCapture log;
  // With the floating-point block read failing, a full print and a double read fail. The double
  // read leaves its value, while a core register still reads.
  P().rules.push_back({0xF23D, -1, -1, 0, -1});
  EXPECT_EQ(Print(m, true), "");
  EXPECT_TRUE(log.Contains("CM4 Failed to read fpu registers"));
  U64 v(3);
  EXPECT_EQ(m.getRegisterValue(30, v), -1);
  EXPECT_EQ(v.toLittleEndian(), 3u);
  EXPECT_TRUE(log.Contains("FAILED to get FPU REGISTER Values from the target"));
  EXPECT_EQ(Get(m, 0), Reg(0));
}

// ---------------------------------------------------------------- factory

TEST_F(CortexM4Registers, FactoryChoosesByPartFirmwareAndFpu) {
  struct Case {
    uint32_t part;
    bool capable;
    bool fpu; // expected module with floating point
  };
  // With CP10/CP11 off the probe must switch them on to see them stick.
  SetWord(0xE000ED88, 0);
  const uint32_t cpacr = Word(0xE000ED88);
  const Case cases[] = {{0xC24, true, true},
                        {0xC27, true, true},
                        {0xC24, false, false},
                        {0xC23, true, false},
                        {0xC60, true, false}};
  for (const Case& c : cases) {
    std::unique_ptr<RegisterModule> r(RegisterModule::create(nullptr, 0, c.part, c.capable, false));
    auto* family = dynamic_cast<FamilyRegisterModule*>(r.get());
    ASSERT_NE(family, nullptr);
    EXPECT_EQ(family->hasFpu(), c.fpu) << std::hex << c.part;
    // The CM4 module is chosen exactly when an FPU is expected: only the two parts marked capable
    // and true. The other cases get a module without one.
    EXPECT_EQ(dynamic_cast<CM4RegisterModule*>(r.get()) != nullptr, c.fpu);
  }
  // The CPACR probe leaves the register as it found it.
  EXPECT_EQ(Word(0xE000ED88), cpacr);
}

class FpuFallback : public SimChipTest {};

TEST_F(FpuFallback, FirmwareWithoutTheFloatingPointReadGetsTheCoreSet) {
  // This probe configuration cannot read the floating-point registers. The factory then builds the
  // core-only M3 module: a 184-digit text and no vfp feature.
  StartChip("", "generation = 1\njtag_version = 13\nusb_pid = 0x3A40\n");
  EXPECT_EQ(probeFloatingPointUnit(0), FPU_UNREADABLE);
  std::unique_ptr<RegisterModule> r(RegisterModule::create(nullptr, 0, 0xC24, true, false));
  EXPECT_NE(dynamic_cast<CM3RegisterModule*>(r.get()), nullptr);
  EXPECT_EQ(Print(*r, true).size(), 184u);
  EXPECT_EQ(std::string(r->getTargetDescription()).find("vfp"), std::string::npos);
}

TEST_F(FpuFallback, CoreWithoutFpuGetsTheCoreSet) {
  // A Cortex-M4 built without its FPU: CP10/CP11 of CPACR read as zero.
  StartChip("", "chip = custom.chip\n",
            "core = cortex-m3\ncpuid = 0x410FC241\nid_word = 0xE000ED88 0\n"
            "firmware = firmware_m3.elf\n");
  // The CPACR word reads 0, so the FPU is reported absent and the factory again builds the M3
  // module.
  EXPECT_EQ(probeFloatingPointUnit(0), FPU_ABSENT);
  std::unique_ptr<RegisterModule> r(RegisterModule::create(nullptr, 0, 0xC24, true, false));
  EXPECT_NE(dynamic_cast<CM3RegisterModule*>(r.get()), nullptr);
  EXPECT_EQ(Print(*r, true).size(), 184u);
  // An Armv8-M module without FPU keeps its integer and system registers.
  CM33RegisterModule v8(nullptr, 0, false, false);
  EXPECT_EQ(Print(v8, true).size(), 184u);
  EXPECT_EQ(Get(v8, 26), 0u);
}

// ---------------------------------------------------------------- Armv8-M

class ArmV8mRegisters : public SimChipTest {
protected:
  // Selectors 24 to 31 get distinct values, and the non-secure special word (selector 35) gets a
  // known pattern, so fields and byte positions can be told apart.
  void SetUp() override {
    StartChip("m33tz.probe");
    for (uint8_t s = 24; s <= 31; ++s) {
      ASSERT_EQ(gate().WriteRegister(s, 0x20001000u + 0x100u * s, 0), DBGDEV_OK);
    }
    ASSERT_EQ(gate().WriteRegister(35, 0x01000301, 0), DBGDEV_OK);
    P().records.clear();
  }
};

TEST_F(ArmV8mRegisters, SecurityExtensionRegistersFollowTheSystemRegisters) {
  std::unique_ptr<RegisterModule> r(RegisterModule::create(nullptr, 0, 0xD21, true, true));
  ASSERT_NE(dynamic_cast<CM33RegisterModule*>(r.get()), nullptr);
  const std::string text = Print(*r, true);
  // There are 72 words: the 56 of the M4 layout, then selectors 24 to 31 (fields 56 to 63), then
  // the four secure special bytes (64 to 67) and the four non-secure ones (68 to 71).
  ASSERT_EQ(text.size(), 576u);
  for (uint8_t s = 24; s <= 31; ++s)
    EXPECT_EQ(Field(text, 56 + (s - 24)), Reg(s)) << int(s);
  const uint32_t secure = Reg(34), nonSecure = Reg(35);
  for (unsigned b = 0; b < 4; ++b) {
    EXPECT_EQ(Field(text, 64 + b), (secure >> (8 * b)) & 0xFF);
    EXPECT_EQ(Field(text, 68 + b), (nonSecure >> (8 * b)) & 0xFF);
  }
  EXPECT_EQ(Print(*r, false).size(), 512u);
  EXPECT_EQ(Get(*r, 103), Reg(28));
  EXPECT_EQ(Get(*r, 111), nonSecure & 0xFF);

  // control_ns: byte 3 of the non-secure word over a fresh read.
  P().records.clear();
  ASSERT_EQ(Set(*r, 114, 0x02), 0);
  const auto writes = P().RegisterWrites();
  ASSERT_EQ(writes.size(), 1u);
  // The non-secure word is read fresh and only its top byte is replaced: with 0x01000301 held,
  // 0x02 gives 0x02000301. The low byte read as 111 is unchanged.
  EXPECT_EQ(writes[0], std::make_pair(35, (nonSecure & 0x00FFFFFFu) | 0x02000000u));
  EXPECT_EQ(Get(*r, 114), 2u);
  EXPECT_EQ(Get(*r, 111), nonSecure & 0xFF);
}

TEST_F(ArmV8mRegisters, GTakesWhatGGives) {
  std::unique_ptr<RegisterModule> r(RegisterModule::create(nullptr, 0, 0xD21, true, true));
  ExpectGTakesWhatGGives(*r, "M33 with FPU");
  CM33RegisterModule integer(nullptr, 0, true, false);
  ExpectGTakesWhatGGives(integer, "M33 without FPU");
}

TEST_F(ArmV8mRegisters, WithoutFpuTheSecurityRegistersFollowTheCoreSet) {
  CM33RegisterModule m(nullptr, 0, true, false);
  const std::string text = Print(m, true);
  // There are 39 words: the 23 of the core set, with the eight security registers at fields 23 to
  // 30, then the eight special-byte words. No floating-point read is made.
  ASSERT_EQ(text.size(), 312u);
  EXPECT_EQ(Field(text, 23), Reg(24));
  EXPECT_EQ(Field(text, 30), Reg(31));
  EXPECT_STREQ(m.getTargetDescription(), targetDescriptionXml(false, true));
  EXPECT_EQ(Get(m, 26), 0u);
  EXPECT_EQ(P().Count(0xF23D), 0u);
  // G: the core registers only, as GDB lays them out for this description.
  EXPECT_EQ(m.writeAllRegisters(std::string(312, '0').c_str()), 0);
  // G writes only r0 to PC here too.
  EXPECT_EQ(P().Count(0xF234), 16u);
}

TEST_F(ArmV8mRegisters, WithoutTrustZoneTheSecurityRegistersAreAbsent) {
  // Without the security extension, number 101 reads 0 and a write to it succeeds with no probe
  // read or write, like the M3's unused numbers.
  CM33RegisterModule m(nullptr, 0, false);
  EXPECT_EQ(Get(m, 101), 0u);
  EXPECT_EQ(Set(m, 101, 0x20000000), 0);
  EXPECT_EQ(P().Count(0xF233), 0u);
  EXPECT_EQ(P().Count(0xF234), 0u);
  EXPECT_EQ(Print(m, true).size(), 448u);
  EXPECT_STREQ(m.getTargetDescription(), targetDescriptionXml(true, false));
}

TEST_F(ArmV8mRegisters, AFailedSecurityReadStopsAndIsReported) {
  LogCapture log;
  CM33RegisterModule m(nullptr, 0, true);
  // The rule fails the read of selector 29. The block is read in selector order from 24, so six
  // reads are made before it stops.
  P().rules.push_back({0xF233, 29, -1, 0, -1}); // PSPLIM_S
  SecExtRegisterBlock block{};
  EXPECT_NE(m.readM33Registers(block), 0);
  EXPECT_EQ(P().Count(0xF233), 6u);
  EXPECT_TRUE(log.Contains("CM33 Failed to read PSPLIM_S register"));
  EXPECT_EQ(Print(m, true), "");
  EXPECT_TRUE(log.Contains("CM33 Failed to read M33 registers"));
  U64 v(1);
  EXPECT_EQ(m.getRegisterValue(101, v), -1);
  EXPECT_TRUE(log.Contains("FAILED to get CM33 registers"));
  // The failed security read also fails this write, while the core block stays readable.
  EXPECT_EQ(Set(m, 108, 1), RegisterModule::kWriteFailed);
  EXPECT_EQ(Get(m, 0), Reg(0)); // the core block is still readable

  CM55RegisterModule m55(nullptr, 0, true);
  char buffer[kRegisterTextBufferSize];
  // The M55 module has no cached read, so printing from the cache gives 0. It shares the M33
  // description, and the M85 module's live read meets the same failing rule.
  EXPECT_EQ(m55.printAllRegisters(buffer, sizeof buffer, true, true), 0);
  EXPECT_TRUE(log.Contains("CM55 Invalid register cache"));
  EXPECT_STREQ(m55.getTargetDescription(), m.getTargetDescription());
  CM85RegisterModule m85(nullptr, 0, true);
  EXPECT_EQ(m85.printAllRegisters(buffer, sizeof buffer, true, false), 0);
  EXPECT_TRUE(log.Contains("CM85 Failed to read M85 registers"));
}
