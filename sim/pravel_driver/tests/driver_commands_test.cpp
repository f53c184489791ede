// Probe commands against the simulated chip, through the loaded library:
// identification, debug modes, memory transfers, registers, run control,
// breakpoints, watchpoints, resets and trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "driver_harness.h"

namespace sim::test {
namespace {

// These are the addresses of the debug halting control/status, debug exception and monitor
// control, and debug fault status registers. They are reached through writeDebug and readDebug.
constexpr uint32_t kDhcsr = 0xE000EDF0, kDemcr = 0xE000EDFC, kDfsr = 0xE000ED30;

class DriverCommands : public ::testing::Test {
protected:
  // dir is declared before lib, so PRAVEL_SIM_DIR names a fresh directory before the library
  // loads. Members are destroyed in reverse order, so the directory outlives the library at
  // teardown.
  StateDir dir;
  DriverLib lib{SIM_DRIVER_FULL};
  // Addresses come from the default firmware file, with bit 0 cleared by FirmwareSymbol. Tests
  // that load other firmware use their own lookup.
  uint32_t sym(const std::string& name) { return FirmwareSymbol("firmware_m4f.elf", name); }
};

TEST_F(DriverCommands, VersionModeAndVoltage) {
  OpenProbe probe(lib);
  // The reply is six bytes. v is the top nibble of byte 0; j is the low nibble of byte 0 followed
  // by the top two bits of byte 1; the last field is the low six bits of byte 1. For example,
  // bytes 0x2A 0xDC give v = 2, j = (0xA << 2) | 3 = 43, and 0xDC & 0x3F = 28.
  Request version({0xF1, 0x80}, 1, 6);
  ASSERT_EQ(probe.send(version), 1u);
  unsigned v = version.data[0] >> 4;
  unsigned j = ((version.data[0] & 0xF) << 2) | (version.data[1] >> 6);
  EXPECT_EQ(v, 2u);
  EXPECT_EQ(j, 43u);
  EXPECT_EQ(version.data[1] & 0x3F, 28);
  EXPECT_EQ(version.data[2] | version.data[3] << 8, 0x2F1C);
  EXPECT_EQ(version.data[4] | version.data[5] << 8, 0x3A44);

  // F5 reports the current mode in byte 0. This test expects 1 before debug entry and again after
  // F2 21, and 2 while in debug mode.
  Request mode({0xF5}, 1, 2);
  ASSERT_EQ(probe.send(mode), 1u);
  EXPECT_EQ(mode.data[0], 1);
  EXPECT_EQ(probe.enterDebug(), 0x80);
  ASSERT_EQ(probe.send(mode), 1u);
  EXPECT_EQ(mode.data[0], 2);
  // There is no data phase, so the record's data pointer is null and its length 0.
  Request leave({0xF2, 0x21}, 0, 0);
  ASSERT_EQ(probe.send(leave), 1u);
  ASSERT_EQ(probe.send(mode), 1u);
  EXPECT_EQ(mode.data[0], 1);

  Request volts({0xF7}, 1, 8);
  ASSERT_EQ(probe.send(volts), 1u);
  // Word 0 is a reference reading and word 4 the target reading. Volts = 2 × 1.2 × word4 / word0,
  // so a ratio of 1.375 gives 3.3 V.
  double measured = 2 * 1.2 * volts.word(4) / volts.word(0);
  EXPECT_NEAR(measured, 3.3, 0.01);
}

TEST_F(DriverCommands, SwdAndJtagIdentification) {
  OpenProbe probe(lib);
  // enterDebug(true) sends argument 0xA3 for SWD, and false sends 0xA4 for JTAG.
  EXPECT_EQ(probe.enterDebug(true), 0x80);
  // The reply holds a status, then ID words at offsets 4 and 8. Over JTAG only the low 12 bits of
  // word 4 are checked, and word 8 holds the boundary-scan IDCODE.
  Request ids({0xF2, 0x31}, 1, 12);
  ASSERT_EQ(probe.send(ids), 1u);
  EXPECT_EQ(ids.status(), 0x80);
  EXPECT_EQ(ids.word(4), 0x2BA01477u);
  EXPECT_EQ(probe.enterDebug(false), 0x80);
  ASSERT_EQ(probe.send(ids), 1u);
  EXPECT_EQ(ids.word(4) & 0xFFF, 0x477u);
  EXPECT_EQ((ids.word(8) >> 12) & 0xFFF, 0x6A4u) << "device id in the boundary-scan IDCODE";
}

TEST_F(DriverCommands, RomTableThroughTheAccessPort) {
  OpenProbe probe(lib);
  probe.enterDebug();
  Request base({0xF2, 0x45}, 1, 8);
  // This selects AP 0 at record byte 3 and register 0xF8 at byte 5. The low 12 bits of the result
  // are flags, masked off to get the ROM table base.
  base.u16(3, 0).u16(5, 0xF8);
  ASSERT_EQ(probe.send(base), 1u);
  ASSERT_EQ(base.status(), 0x80);
  uint32_t rom = base.word(4) & ~0xFFFu;
  EXPECT_EQ(base.word(4) & 3, 3u) << "entry present, ADIv5 format";
  Request dpidr({0xF2, 0x45}, 1, 8);
  // AP selector 0xFFFF addresses the debug port itself. Its register 0 reads back the same ID that
  // F2 31 gave over SWD.
  dpidr.u16(3, 0xFFFF).u16(5, 0);
  ASSERT_EQ(probe.send(dpidr), 1u);
  EXPECT_EQ(dpidr.word(4), 0x2BA01477u);

  // The twelve identification registers in one 48-byte read.
  auto id = probe.read(0x07, rom | 0xFD0, 48);
  // Register n of the block sits at byte 4n past 0xFD0. For example, id[0x10] = 0xA4, id[0x14] =
  // 0xB6 and id[0x18] low bits 4 give part (6 << 8) | 0xA4 = 0x6A4 and identity (4 << 4) | 0xB =
  // 0x4B.
  uint32_t part = ((id[0x14] & 0xF) << 8) | id[0x10];
  uint32_t identity = ((id[0x18] & 7) << 4) | (id[0x14] >> 4);
  EXPECT_EQ(part, 0x6A4u);
  EXPECT_EQ(identity, 0x4Bu);
  EXPECT_EQ(id[0x00] & 0xF, 0x6) << "continuation";
  EXPECT_EQ(id[0x20], 0x0D);
  EXPECT_EQ(id[0x2C], 0xB1);

  Request badAp({0xF2, 0x45}, 1, 8);
  // AP 1, register 0xFC, on a chip with a single access port returns status 0x1D instead of 0x80.
  badAp.u16(3, 1).u16(5, 0xFC);
  ASSERT_EQ(probe.send(badAp), 1u);
  EXPECT_EQ(badAp.status(), 0x1D) << "no access port 1 on this chip";
}

TEST_F(DriverCommands, MemoryTransfersOfEachWidthAndTheirLimits) {
  OpenProbe probe(lib);
  probe.enterDebug();
  probe.halt();
  const uint32_t base = 0x20010000;
  // The pattern i * 7 mod 256 makes a shifted or truncated copy compare unequal. 6148 bytes, one
  // word more than 6144, is refused with 0x12.
  std::vector<uint8_t> big(6144);
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = uint8_t(i * 7);
  EXPECT_EQ(probe.write(0x08, base, big), 0x80);
  EXPECT_EQ(probe.read(0x07, base, 6144), big);
  std::vector<uint8_t> tooBig(6148);
  EXPECT_EQ(probe.write(0x08, base, tooBig), 0x12) << "above the probe's transfer size";

  // 0x48/0x47 are the 16-bit write and read, and 0x0D/0x0C the 8-bit ones. The 32-bit read at base
  // then shows the bytes little-endian: 00 (big[0] from the pattern), AB, 34, 12.
  EXPECT_EQ(probe.write(0x48, base + 2, {0x34, 0x12}), 0x80);
  EXPECT_EQ(probe.read(0x47, base + 2, 2), (std::vector<uint8_t>{0x34, 0x12}));
  EXPECT_EQ(probe.write(0x0D, base + 1, {0xAB}), 0x80);
  EXPECT_EQ(probe.read(0x0C, base + 1, 1), (std::vector<uint8_t>{0xAB}));
  EXPECT_EQ(probe.read(0x0C, base, 4), (std::vector<uint8_t>{0x00, 0xAB, 0x34, 0x12}));
  // 64 bytes is the largest 8-bit transfer accepted; 65 bytes gives 0x12.
  std::vector<uint8_t> b64(64, 0x5A), b65(65, 0x5A);
  EXPECT_EQ(probe.write(0x0D, base, b64), 0x80);
  EXPECT_EQ(probe.write(0x0D, base, b65), 0x12) << "8-bit transfers end at 64 bytes";

  uint16_t status = 0;
  // Passing a status pointer stops read() from expecting 0x80. The status comes from the F2 3E
  // query that read() sends after each transfer.
  probe.read(0x07, base + 2, 4, &status);
  EXPECT_EQ(status, 0x12) << "misaligned 32-bit transfer";
  probe.read(0x47, base + 1, 2, &status);
  EXPECT_EQ(status, 0x12) << "misaligned 16-bit transfer";

  uint32_t fault = 0;
  // The read starts 8 bytes below 0x60000000 and fails at its very first address, which the fault
  // word reports.
  probe.read(0x07, 0x5FFFFFF8, 16, &status, &fault);
  EXPECT_EQ(status, 0x11);
  EXPECT_EQ(fault, 0x5FFFFFF8u);
  EXPECT_EQ(probe.write(0x08, 0x08000000, {1, 2, 3, 4}), 0x11) << "flash is not writable";

  // F2 3B returns the same last-transfer status in a 2-byte reply.
  Request old({0xF2, 0x3B}, 1, 2);
  ASSERT_EQ(probe.send(old), 1u);
  EXPECT_EQ(old.status(), 0x11) << "the short status query reports the same";
}

TEST_F(DriverCommands, RegisterBlocksNeedAHaltedCore) {
  OpenProbe probe(lib);
  probe.enterDebug();
  // F2 3A with an 88-byte reply reads the whole core register block. While the core runs, it
  // returns a status other than 0x80.
  Request block({0xF2, 0x3A, 0}, 1, 88);
  ASSERT_EQ(probe.send(block), 1u);
  EXPECT_NE(block.status(), 0x80) << "running";
  probe.halt();
  // F2 34 writes the value at record byte 4 into register selector 3. Register n sits at byte 4 +
  // 4n of the block, so selector 3 lands at 16, PC (15) at 64, selector 16 at 68 and MSP (17) at
  // 72.
  Request w({0xF2, 0x34, 3}, 1, 2);
  w.u32(4, 0xCAFEF00D);
  ASSERT_EQ(probe.send(w), 1u);
  ASSERT_EQ(w.status(), 0x80);
  ASSERT_EQ(probe.send(block), 1u);
  ASSERT_EQ(block.status(), 0x80);
  EXPECT_EQ(block.word(4 + 3 * 4), 0xCAFEF00Du);
  EXPECT_EQ(block.word(64), probe.readRegister(15)) << "PC at 64";
  EXPECT_EQ(block.word(68) & 0x01000000u, 0x01000000u) << "xPSR at 68 with the Thumb bit";
  EXPECT_EQ(block.word(72), probe.readRegister(17)) << "MSP at 72";

  // Selector 64 writes the first floating-point register. The 136-byte F2 3D block shows it at
  // word 4, right after the status.
  Request s0({0xF2, 0x34, 64}, 1, 2);
  s0.u32(4, 0x40490FDB);
  ASSERT_EQ(probe.send(s0), 1u);
  Request fpu({0xF2, 0x3D, 0}, 1, 136);
  ASSERT_EQ(probe.send(fpu), 1u);
  ASSERT_EQ(fpu.status(), 0x80);
  EXPECT_EQ(fpu.word(4), 0x40490FDBu);

  uint16_t status = 0;
  // Selector 19 is reserved, so the read fails instead of returning a value.
  probe.readRegister(19, &status);
  EXPECT_NE(status, 0x80) << "reserved selector";
}

TEST_F(DriverCommands, HaltStepRun) {
  OpenProbe probe(lib);
  probe.enterDebug();
  // With the per-request pace, the core advances one quantum per request. The extra read makes
  // sure the third read sees counter past the first.
  uint32_t counter = sym("counter");
  uint32_t first = probe.read32(counter);
  probe.read32(counter);
  EXPECT_GT(probe.read32(counter), first) << "the core runs between requests";
  probe.halt();
  // DHCSR bit 17 reads set while the core is halted; waitHalted polls the same bit.
  EXPECT_TRUE(probe.readDebug(kDhcsr) & (1u << 17));
  uint32_t halted = probe.read32(counter);
  EXPECT_EQ(probe.read32(counter), halted);
  uint32_t pc = probe.readRegister(15);
  // Bit 24 is set once after a step retires an instruction and clears on the next read, which the
  // two reads that follow check.
  EXPECT_EQ(probe.writeDebug(kDhcsr, 0xA05F000D), 0x80); // step, interrupts masked
  EXPECT_TRUE(probe.readDebug(kDhcsr) & (1u << 24)) << "retired";
  EXPECT_FALSE(probe.readDebug(kDhcsr) & (1u << 24));
  EXPECT_NE(probe.readRegister(15), pc);
  probe.run();
  probe.read32(counter);
  EXPECT_GT(probe.read32(counter), halted);
}

TEST_F(DriverCommands, FlashPatchBreakpointStopsBeforeAndAgain) {
  OpenProbe probe(lib);
  probe.enterDebug();
  probe.halt();
  uint32_t tick = sym("tick");
  // Bits 4..7 of the flash patch control register give the number of code comparators; this chip
  // has 6.
  uint32_t ctrl = probe.readDebug(0xE0002000);
  EXPECT_EQ((ctrl >> 4) & 0xF, 6u);
  // The comparator takes address bits 28..2 of tick, a top-bit pattern that picks the upper (0x8…)
  // or lower (0x4…) halfword, and bit 0 as enable. For example, tick = 0x08000122 gives 0x08000120
  // | 0x80000001 = 0x88000121.
  uint32_t comp = (tick & 0x1FFFFFFC) | ((tick & 2) ? 0x80000001u : 0x40000001u);
  EXPECT_EQ(probe.writeDebug(0xE0002008, comp), 0x80);
  // Writing 3 to the control register turns on its enable and key bits together.
  EXPECT_EQ(probe.writeDebug(0xE0002000, 3), 0x80);
  probe.run();
  ASSERT_TRUE(probe.waitHalted());
  EXPECT_EQ(probe.readRegister(15), tick);
  EXPECT_TRUE(probe.readDebug(kDfsr) & 2) << "BKPT";
  uint32_t count = probe.read32(sym("counter"));
  // Writing all ones clears the sticky fault status bits, so the next halt's cause can be read
  // fresh.
  probe.writeDebug(kDfsr, 0xFFFFFFFF);
  probe.run(); // resuming on the breakpoint halts there again at once
  ASSERT_TRUE(probe.waitHalted());
  EXPECT_EQ(probe.readRegister(15), tick);
  // counter is unchanged because the core halts before the instruction at tick runs.
  EXPECT_EQ(probe.read32(sym("counter")), count);
  // Step off it with the comparator freed, as a debugger does.
  probe.writeDebug(0xE0002008, 0);
  EXPECT_EQ(probe.writeDebug(kDhcsr, 0xA05F000D), 0x80);
  EXPECT_NE(probe.readRegister(15), tick);
  // With the comparator restored, the next pass through tick halts after exactly one more count.
  probe.writeDebug(0xE0002008, comp);
  probe.run();
  ASSERT_TRUE(probe.waitHalted());
  EXPECT_EQ(probe.readRegister(15), tick);
  EXPECT_EQ(probe.read32(sym("counter")), count + 1);
}

// With the realtime pace the core runs between requests at the profile's
// rate, however few requests come; a breakpoint stops it at once and it
// stays stopped, as in the per-request pace.
TEST_F(DriverCommands, RealtimePaceRunsTheCoreBetweenRequests) {
  // Being the only profile, a.probe replaces the built-in default. It is written before OpenProbe,
  // which re-enumerates and so reads it.
  dir.write("a.probe", "pace = realtime\nrealtime_rate = 2000000\n");
  OpenProbe probe(lib);
  probe.enterDebug();
  const uint32_t counter = sym("counter");
  // Between two reads, one request apart, the per-request pace runs one
  // quantum (a few hundred ticks); 100 ms of real time at this rate are
  // thousands. A busy host may starve the clock thread or run it slowly
  // (a sanitizer build), so the reads go on, further apart each time,
  // until such a gap is seen (a hang guard ends them).
  uint32_t last = probe.read32(counter);
  uint32_t largest = 0;
  int pauseMs = 100;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The pauses run 100, 200, 400, 800, 1600 ms, then 3200 ms each, until one gap exceeds 1000
  // ticks or 60 s pass.
  while (largest <= 1000 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    pauseMs = std::min(pauseMs * 2, 3200);
    const uint32_t now = probe.read32(counter);
    // Unsigned subtraction gives the correct gap even if counter wraps around between reads.
    largest = std::max(largest, now - last);
    last = now;
  }
  EXPECT_GT(largest, 1000u);

  const uint32_t tick = sym("tick");
  const uint32_t comp = (tick & 0x1FFFFFFC) | ((tick & 2) ? 0x80000001u : 0x40000001u);
  EXPECT_EQ(probe.writeDebug(0xE0002008, comp), 0x80);
  EXPECT_EQ(probe.writeDebug(0xE0002000, 3), 0x80);
  bool halted = false;
  // The loop polls every 10 ms, up to 1000 times (about 10 s), while the core keeps running
  // between the polls until it reaches the comparator.
  for (int i = 0; i < 1000 && !halted; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    halted = (probe.readDebug(kDhcsr) & (1u << 17)) != 0;
  }
  ASSERT_TRUE(halted);
  EXPECT_EQ(probe.readRegister(15), tick);
  // Two reads 50 ms apart must match, because a halted core does not advance in real time either.
  const uint32_t stopped = probe.read32(counter);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(probe.read32(counter), stopped);
}

// The sampling firmware's self-check of f64 (a software double multiply,
// full of IT blocks) while a debugger reads memory, halts, reads registers,
// steps and resumes the core, request after request: each request runs a
// quantum, and the halts and steps end runs wherever the core is.
TEST_F(DriverCommands, FirmwareArithmeticStaysRightThroughReadsHaltsAndSteps) {
  // As the only profile, this makes probe 0 run the sampling firmware.
  dir.write("a.probe", "firmware = sampling_m4f.elf\n");
  OpenProbe probe(lib);
  probe.enterDebug();
  // Addresses are looked up in the sampling firmware, not the default file that sym() reads.
  auto at = [](const char* name) { return FirmwareSymbol("sampling_m4f.elf", name); };
  // The start-up code clears the globals: the first tick is past it.
  for (int i = 0; i < 1000 && probe.read32(at("counter")) == 0; ++i) {
  }
  ASSERT_NE(probe.read32(at("counter")), 0u);
  // writeDebug writes any word address. Here it sets a firmware global rather than a debug
  // register.
  EXPECT_EQ(probe.writeDebug(at("selfcheck_rounds"), 4), 0x80);
  const uint32_t wanted = 20000;
  uint32_t done = 0;
  // Every third pass halts, reads PC and selector 16, and resumes; every sixth pass also steps
  // before resuming. The other passes only read, so runs end at many different points. The loop
  // gives up after 100000 passes.
  for (int i = 0; i < 100000 && done < wanted; ++i) {
    done = probe.read32(at("selfcheck_done"));
    if (i % 3 != 0)
      continue;
    probe.halt();
    probe.readRegister(15);
    probe.readRegister(16);
    if (i % 2 == 0) {
      EXPECT_EQ(probe.writeDebug(kDhcsr, 0xA05F000D), 0x80); // step, interrupts masked
    }
    probe.run();
  }
  ASSERT_GE(done, wanted);
  EXPECT_EQ(probe.read32(at("selfcheck_mismatches")), 0u)
      << "of " << done << "; the last at counter " << probe.read32(at("selfcheck_counter"));
}

TEST_F(DriverCommands, BkptInstructionHalts) {
  OpenProbe probe(lib);
  probe.enterDebug();
  // After the flag is written, the test expects a halt with the BKPT cause in the fault status and
  // 0xBE, the high byte of a Thumb BKPT, at PC.
  probe.run();
  std::vector<uint8_t> one{1, 0, 0, 0};
  EXPECT_EQ(probe.write(0x08, sym("bkpt_request"), one), 0x80);
  ASSERT_TRUE(probe.waitHalted());
  EXPECT_TRUE(probe.readDebug(kDfsr) & 2);
  // The halfword is read little-endian, so byte 1 is the opcode's high byte.
  auto insn = probe.read(0x47, probe.readRegister(15), 2);
  EXPECT_EQ(insn[1], 0xBE);
}

TEST_F(DriverCommands, WriteWatchpointStopsAfterTheStore) {
  OpenProbe probe(lib);
  probe.enterDebug();
  probe.halt();
  uint32_t watched = sym("watched");
  // DEMCR bit 24 must be set for the watchpoint unit to answer before it is configured.
  probe.writeDebug(kDemcr, probe.readDebug(kDemcr) | (1u << 24));
  // The top nibble of the watchpoint control register gives the comparator count, 4 here.
  EXPECT_EQ(probe.readDebug(0xE0001000) >> 28, 4u);
  // Comparator 0 gets the address, then mask 2, which ignores the low two address bits, then
  // function 6 for a write watchpoint.
  probe.writeDebug(0xE0001020, watched);
  probe.writeDebug(0xE0001024, 2);
  probe.writeDebug(0xE0001028, 6);
  probe.run();
  ASSERT_TRUE(probe.waitHalted());
  uint32_t dfsr = probe.readDebug(kDfsr);
  EXPECT_TRUE(dfsr & 4) << "DWTTRAP";
  EXPECT_TRUE(probe.readDebug(0xE0001028) & (1u << 24)) << "MATCHED";
  // The core halts after the store, so watched already holds its new value, which the firmware
  // keeps at three times counter.
  EXPECT_EQ(probe.read32(watched), probe.read32(sym("counter")) * 3u);
}

TEST_F(DriverCommands, ResetWithVectorCatchHaltsAtTheResetVector) {
  OpenProbe probe(lib);
  probe.enterDebug();
  probe.halt();
  // DEMCR bit 0 arms the vector catch on core reset.
  probe.writeDebug(kDemcr, 1);
  // The keyed write to the application interrupt and reset control register requests a system
  // reset.
  EXPECT_EQ(probe.writeDebug(0xE000ED0C, 0x05FA0004), 0x80);
  uint32_t dhcsr = probe.readDebug(kDhcsr);
  EXPECT_TRUE(dhcsr & (1u << 25)) << "reset seen";
  // The reset bit is sticky until read: the first read shows it and the next finds it cleared.
  EXPECT_FALSE(probe.readDebug(kDhcsr) & (1u << 25));
  EXPECT_TRUE(probe.readDebug(kDhcsr) & (1u << 17));
  EXPECT_EQ(probe.readRegister(15), sym("Reset_Handler"));
  EXPECT_TRUE(probe.readDebug(kDfsr) & 8) << "VCATCH";

  // The reset line holds the core until released.
  Request assert_({0xF2, 0x3C, 0}, 1, 2), release({0xF2, 0x3C, 1}, 1, 2);
  ASSERT_EQ(probe.send(assert_), 1u);
  EXPECT_EQ(assert_.status(), 0x80);
  EXPECT_TRUE(probe.readDebug(kDhcsr) & (1u << 25));
  EXPECT_TRUE(probe.readDebug(kDhcsr) & (1u << 25));
  ASSERT_EQ(probe.send(release), 1u);
  // After release the bit shows once more, and the core halts again because the vector catch is
  // still armed.
  EXPECT_TRUE(probe.readDebug(kDhcsr) & (1u << 25));
  EXPECT_TRUE(probe.readDebug(kDhcsr) & (1u << 17)) << "vector catch still armed";
}

TEST_F(DriverCommands, ItmOutputArrivesThroughTheTraceCommands) {
  OpenProbe probe(lib);
  // F2 58 reports trace capabilities; the test expects byte 2 to be 10 and word 4 to be 2048.
  Request info({0xF2, 0x58}, 1, 48);
  ASSERT_EQ(probe.send(info), 1u);
  EXPECT_EQ(info.data[2], 10);
  EXPECT_EQ(info.word(4), 2048u);
  Request start({0xF2, 0x40}, 1, 2);
  start.u16(3, 4096).u32(5, 2000000);
  ASSERT_EQ(probe.send(start), 1u);
  ASSERT_EQ(start.status(), 0x80);
  std::vector<uint8_t> stream;
  // Up to 200 polls run. F2 42 gives the number of buffered bytes, then a request with direction 3
  // and a command length of 0 reads that many.
  for (int i = 0; i < 200 && stream.size() < 40; ++i) {
    Request count({0xF2, 0x42}, 1, 2);
    ASSERT_EQ(probe.send(count), 1u);
    uint16_t n = uint16_t(count.data[0] | count.data[1] << 8);
    if (!n)
      continue;
    Request read({}, 3, n);
    read.rec[0] = 0;
    ASSERT_EQ(probe.send(read), 1u);
    stream.insert(stream.end(), read.data.begin(), read.data.end());
  }
  std::string text;
  // Each byte arrives as a 0x01 header followed by one payload byte. Even indexes are headers, and
  // an odd trailing byte is dropped.
  for (size_t i = 0; i + 1 < stream.size(); i += 2) {
    ASSERT_EQ(stream[i], 0x01) << "one-byte packet on stimulus port 0";
    text += char(stream[i + 1]);
  }
  EXPECT_NE(text.find("tick "), std::string::npos) << text;
  Request stop({0xF2, 0x41}, 1, 2);
  ASSERT_EQ(probe.send(stop), 1u);
  Request count({0xF2, 0x42}, 1, 2);
  probe.send(count);
  // The OR of the two count bytes is zero only when the count itself is zero.
  EXPECT_EQ(count.data[0] | count.data[1], 0) << "nothing is collected after the stop";
}

TEST_F(DriverCommands, NoTargetVoltageMeansNoTarget) {
  // With no target voltage, entering SWD returns 0x09 and JTAG returns 0x05, and the voltage word
  // reads 0.
  dir.write("p.probe", "target_voltage = 0\n");
  OpenProbe probe(lib);
  EXPECT_EQ(probe.enterDebug(true), 0x09);
  EXPECT_EQ(probe.enterDebug(false), 0x05);
  Request volts({0xF7}, 1, 8);
  ASSERT_EQ(probe.send(volts), 1u);
  EXPECT_EQ(volts.word(4), 0u);
}

TEST_F(DriverCommands, ForeignChipAndFailingMemoryRange) {
  // A chip profile in the state directory. The probe's "chip = foreign.chip" finds it there first,
  // and fault.memory makes 0x100 bytes from 0x20001000 fail.
  dir.write("foreign.chip",
            "device_id = 0x7F1\nmaker = 0x03:0x55\nfault.memory = 0x20001000 0x100\n");
  dir.write("p.probe", "chip = foreign.chip\n");
  OpenProbe probe(lib);
  probe.enterDebug();
  auto id = probe.read(0x07, 0xE00FFFD0, 48);
  EXPECT_EQ(((id[0x14] & 0xF) << 8) | id[0x10], 0x7F1);
  EXPECT_NE(((id[0x18] & 7) << 4) | (id[0x14] >> 4), 0x4B);
  uint16_t status = 0;
  uint32_t fault = 0;
  // The read starts 8 bytes before the failing range, so the fault address is the range's start,
  // 0x20001000, not the read's start.
  probe.read(0x07, 0x20000FF8, 16, &status, &fault);
  EXPECT_EQ(status, 0x11);
  EXPECT_EQ(fault, 0x20001000u);
}

TEST_F(DriverCommands, FurtherAccessPortShowsItsOwnRomTable) {
  // Adds access port 1 with its own part number and maker.
  dir.write("two.chip", "ap = 1 0x6F1 0x04:0x2C\n");
  dir.write("p.probe", "chip = two.chip\n");
  OpenProbe probe(lib);
  probe.enterDebug();
  // F2 4B initialises the access port named at byte 2. AP 1 answers 0x80; AP 2, which this chip
  // lacks, answers 0x1D.
  Request init({0xF2, 0x4B, 1, 1}, 1, 2);
  init.u32(5, 0xFFFFFFFF);
  ASSERT_EQ(probe.send(init), 1u);
  EXPECT_EQ(init.status(), 0x80);
  auto partThrough = [&](uint8_t ap) {
    Request r({0xF2, 0x07}, 1, 48);
    // Memory read with the address at byte 3, the length at byte 7 and the AP number at byte 9.
    r.u32(3, 0xE00FFFD0).u16(7, 48).u8(9, ap);
    EXPECT_EQ(probe.send(r), 1u);
    // Packs the part number into the low 12 bits and the identity above them. For AP 0 that is
    // 0x6A4 | 0x4B << 12 = 0x4B6A4.
    return ((r.data[0x14] & 0xF) << 8 | r.data[0x10]) |
           (r.data[0x14] >> 4 | (r.data[0x18] & 7) << 4) << 12;
  };
  EXPECT_EQ(partThrough(0), 0x6A4 | 0x4B << 12);
  EXPECT_EQ(partThrough(1), 0x6F1 | 0x2C << 12);
  Request other({0xF2, 0x4B, 2, 1}, 1, 2);
  ASSERT_EQ(probe.send(other), 1u);
  EXPECT_EQ(other.status(), 0x1D);
  // The bus behind AP 1 is the same memory.
  uint32_t counter = sym("counter");
  Request r({0xF2, 0x07}, 1, 4);
  r.u32(3, counter).u16(7, 4).u8(9, 1);
  ASSERT_EQ(probe.send(r), 1u);
  EXPECT_GT(r.word(0), 0u);
}

TEST_F(DriverCommands, ClockCommandsOfTheThirdGeneration) {
  // The state directory holds no m33tz.chip, so the chip profile resolves from the built-in
  // directory.
  dir.write("p.probe", "generation = 3\njtag_version = 13\nusb_pid = 0x3A50\nchip = m33tz.chip\n");
  OpenProbe probe(lib);
  Request set({0xF2, 0x61, 0}, 1, 8);
  // Asks for 4000 at record byte 5. Word 4 of the reply is the fastest listed clock not above that
  // request.
  set.u32(5, 4000);
  ASSERT_EQ(probe.send(set), 1u);
  EXPECT_EQ(set.status(), 0x80);
  EXPECT_EQ(set.word(4), 3300u) << "the fastest listed clock not above the request";
  // Word 4 of the list repeats the clock just set.
  Request list({0xF2, 0x62, 0}, 1, 52);
  ASSERT_EQ(probe.send(list), 1u);
  EXPECT_EQ(list.word(4), 3300u);
  EXPECT_EQ(list.word(8), 7u);
  EXPECT_EQ(list.word(12), 24000u);
  // FB 80 returns the generation in byte 0 and the jtag_version from the profile in byte 2.
  Request ext({0xFB, 0x80}, 1, 12);
  ASSERT_EQ(probe.send(ext), 1u);
  EXPECT_EQ(ext.data[0], 3);
  EXPECT_EQ(ext.data[2], 13);
}

TEST_F(DriverCommands, OlderFirmwareRefusesNewerCommands) {
  dir.write("p.probe", "generation = 2\njtag_version = 12\n");
  OpenProbe probe(lib);
  probe.enterDebug();
  // Each sub-command gets the reply size used for it elsewhere in these tests, so only the
  // generation check should make it answer 0x43.
  for (uint8_t sub : {0x3D, 0x3E, 0x40, 0x45, 0x4B, 0x57, 0x58, 0x61}) {
    uint32_t size = sub == 0x3D   ? 136
                    : sub == 0x57 ? 36
                    : sub == 0x58 ? 48
                    : sub == 0x61 ? 8
                    : sub == 0x45 ? 8
                    : sub == 0x3E ? 12
                                  : 2;
    Request r({0xF2, sub}, 1, size);
    ASSERT_EQ(probe.send(r), 1u);
    EXPECT_EQ(r.status(), 0x43) << std::hex << int(sub);
  }
  // Older commands still complete on this generation: a 16-bit read and the short status query.
  Request r({0xF2, 0x47}, 1, 2);
  r.u32(3, 0x20000000).u16(7, 2);
  ASSERT_EQ(probe.send(r), 1u);
  Request s({0xF2, 0x3B}, 1, 2);
  ASSERT_EQ(probe.send(s), 1u);
}

TEST_F(DriverCommands, UnknownCommandsAreNotSupported) {
  OpenProbe probe(lib);
  for (auto cdb :
       {std::initializer_list<uint8_t>{0xF2, 0xEE}, {0xF9, 0x00}, {0x12, 0x34}, {0xF1, 0x81}}) {
    Request r(cdb, 1, 2);
    ASSERT_EQ(probe.send(r), 1u);
    EXPECT_EQ(r.status(), 0x43);
  }
}

} // namespace
} // namespace sim::test

namespace sim::test {
namespace {

// The way a debugger runs an external loader's Init: segments into RAM, a
// BKPT trap behind them as return address, a small stack, then run.
struct LoaderCase {
  const char* file;
  // Whether Init should reach the trap within the 50 polls.
  bool returns;
  // Init's expected r0 when it returns.
  uint32_t r0;
};
// Printed as its fixture: the test list shows the parameter, which must not
// be raw bytes that hold an address.
void PrintTo(const LoaderCase& c, std::ostream* os) {
  *os << c.file;
}

class LoaderInit : public ::testing::TestWithParam<LoaderCase> {};

TEST_P(LoaderInit, RunsToTheTrapWithItsResult) {
  StateDir dir;
  DriverLib lib(SIM_DRIVER_FULL);
  OpenProbe probe(lib);
  probe.enterDebug();
  probe.halt();
  ElfImage elf;
  std::string error;
  ASSERT_TRUE(elf.load(std::string(SIM_FIRMWARE_DIR) + "/" + GetParam().file, error)) << error;
  uint32_t trap = 0;
  for (const auto& s : elf.segments()) {
    // Segments go in 64-byte 8-bit writes, the largest 8-bit transfer accepted. For example, a
    // 150-byte segment takes writes of 64, 64 and 22 bytes.
    for (size_t off = 0; off < s.bytes.size(); off += 64) {
      size_t n = std::min<size_t>(64, s.bytes.size() - off);
      std::vector<uint8_t> chunk(s.bytes.begin() + long(off), s.bytes.begin() + long(off + n));
      ASSERT_EQ(probe.write(0x0D, s.physicalAddress + uint32_t(off), chunk), 0x80);
    }
    // trap ends up at the end of the last segment in list order, past any zero-filled tail that
    // memorySize includes.
    trap = s.physicalAddress + s.memorySize;
  }
  ASSERT_NE(trap, 0u);
  // The bytes 0xBE 0xBE form a BKPT halfword at trap, so returning to it halts the core.
  ASSERT_EQ(probe.write(0x0D, trap, {0xBE, 0xBE}), 0x80);
  uint32_t init = elf.symbol("Init")->value;
  // The stack top is 1 KiB past the trap halfword, rounded down to 32 bytes. For example, trap
  // 0x20000402 gives (0x20000404 + 0x400) & ~31 = 0x20000800.
  uint32_t sp = (trap + 2 + 0x400) & ~31u;
  // PC gets Init, MSP (17) gets sp, and LR (14) gets trap with bit 0 set, so Init's return lands
  // on the trap.
  for (auto [sel, value] : {std::pair<uint8_t, uint32_t>{15, init}, {17, sp}, {14, trap | 1}}) {
    Request w({0xF2, 0x34, sel}, 1, 2);
    w.u32(4, value);
    ASSERT_EQ(probe.send(w), 1u);
    ASSERT_EQ(w.status(), 0x80);
  }
  probe.run();
  // A hanging Init, once halted, must have PC inside its own code, between Init and the trap.
  bool halted = probe.waitHalted(50);
  EXPECT_EQ(halted, GetParam().returns);
  if (!halted) {
    probe.halt();
    uint32_t pc = probe.readRegister(15);
    EXPECT_GE(pc, init & ~1u);
    EXPECT_LT(pc, trap);
    return;
  }
  EXPECT_EQ(probe.readRegister(15), trap);
  EXPECT_EQ(probe.readRegister(0), GetParam().r0);
}

INSTANTIATE_TEST_SUITE_P(Loaders, LoaderInit,
                         ::testing::Values(LoaderCase{"loader_init_ok.elf", true, 1},
                                           LoaderCase{"loader_init_fail.elf", true, 0},
                                           LoaderCase{"loader_init_hang.elf", false, 0}),
                         // Named after the fixture ("loader_init_ok" -> "ok"), so the
                         // names stay the same from run to run.
                         [](const ::testing::TestParamInfo<LoaderCase>& info) {
                           std::string n = info.param.file;
                           // Drops the shared prefix; every file listed above starts with it.
                           n = n.substr(std::string("loader_init_").size());
                           return n.substr(0, n.find('.'));
                         });

} // namespace
} // namespace sim::test
