// The monitor module's probe commands against the simulated chips through
// the real probe gate: access-port and memory reads, the LED, and the trace
// parameter query on current and old probe firmware.
#include <algorithm>
#include <cstdio>

#include "modules/monitor_module.h"
#include "module_test_support.h"
#include "monitor_test_doubles.h"

namespace {

class MonitorModuleSim : public SimChipTest {
protected:
  int Run(int index, const std::string& args) {
    return module.handle_target_monitor_command(index, args, reply);
  }
  FakeMonitorDevice device;
  QuorraMonitorModule module{&device, 0};
  std::string reply;
};

TEST_F(MonitorModuleSim, ReadAPExReadsTheRegisterOfTheTopByteAccessPort) {
  // A chip with a second access port; the identification register has
  // leading zeros, which the reply leaves out.
  StartChip("", "chip = custom.chip\n",
            "core = cortex-m4f\nap_idr = 0x00770011\nap = 1 0x4c3 0x4:0x3b\n"
            "firmware = firmware_m4f.elf\n");
  EXPECT_EQ(Run(MONITOR_READ_AP_EX, "0x01000000 0xFC\n"), 0);
  EXPECT_EQ(reply, "O.K.:0x770011\n");
  // The access port is the top byte only; the rest of the word is ignored.
  P().Reset();
  EXPECT_EQ(Run(MONITOR_READ_AP_EX, "0x01ABCDEF 0xFC\n"), 0);
  ASSERT_EQ(P().Count(0xF245), 1u);
  // Port, then register, both 16-bit little-endian.
  const uint8_t* cdb = P().records.back().cdb;
  EXPECT_EQ(cdb[2] | cdb[3] << 8, 1);
  EXPECT_EQ(cdb[4] | cdb[5] << 8, 0xFC);
  EXPECT_EQ(Run(MONITOR_READ_AP_EX, "0 0xF8\n"), 0);
  EXPECT_EQ(reply.rfind("O.K.:0x", 0), 0u);

  // An access port the chip lacks.
  EXPECT_EQ(Run(MONITOR_READ_AP_EX, "0x05000000 0xFC\n"), -1);
  EXPECT_EQ(reply, "ERROR: ReadAPEx, failed read DAP register:\n");
  // A register address that does not fit the probe's field never reaches it.
  P().Reset();
  EXPECT_EQ(Run(MONITOR_READ_AP_EX, "0x01000000 0x100FC\n"), -1);
  EXPECT_EQ(reply, "ERROR: ReadAPEx, parameter error.\nUsage: ReadAPEx apBaseAddress regAddr\n");
  EXPECT_EQ(P().Count(0xF245), 0u);
}

TEST_F(MonitorModuleSim, ReadMemAPGivesTheWordsOfTheFirmware) {
  StartChip("");
  // The vector table: initial stack pointer, then the reset handler.
  const uint32_t reset = SymbolAddress(Firmware("m4f"), "Reset_Handler");
  ASSERT_NE(reset, 0u);
  const uint32_t sp = Word(0x08000000);
  char expected[64];
  snprintf(expected, sizeof expected, "O.K.:0x%x,0x%x\n", sp, reset | 1u);
  EXPECT_EQ(Run(MONITOR_READ_MEM_AP, "0 0x08000000 2 0\n"), 0);
  EXPECT_EQ(reply, expected);

  SetWord(0x20000100, 0x0000ABCD);
  SetWord(0x20000104, 0xFFFFFFFF);
  SetWord(0x20000108, 0);
  EXPECT_EQ(Run(MONITOR_READ_MEM_AP, "0x00FFFFFF 0x20000100 3 0\n"), 0);
  EXPECT_EQ(reply, "O.K.:0xabcd,0xffffffff,0x0\n");
  // The most words one command may ask for.
  EXPECT_EQ(Run(MONITOR_READ_MEM_AP, "0 0x20000000 255 0\n"), 0);
  EXPECT_EQ(std::count(reply.begin(), reply.end(), ','), 254);

  EXPECT_EQ(Run(MONITOR_READ_MEM_AP, "0 0x60000000 2 0\n"), -1);
  EXPECT_EQ(reply, "ERROR: ReadMemAP, failed reading memory.\n");
  EXPECT_EQ(Run(MONITOR_READ_MEM_AP, "0x05000000 0x20000000 1 0\n"), -1);
  EXPECT_EQ(reply, "ERROR: ReadMemAP, failed reading memory.\n");
  // A range that runs past the top of the address space.
  EXPECT_EQ(Run(MONITOR_READ_MEM_AP, "0 0xFFFFFFFC 2 0\n"), -1);
  EXPECT_EQ(reply, "ERROR: ReadMemAP, failed reading memory.\n");
}

TEST_F(MonitorModuleSim, LedBlinkOnCurrentAndOldProbes) {
  StartChip("");
  EXPECT_EQ(Run(MONITOR_LED_BLINK, ""), 0);
  EXPECT_EQ(reply, "LED Blink\n");
  EXPECT_EQ(P().Count(0xF249), 1u);
  // A probe that does not answer is reported as one without the command.
  P().rules.push_back({0xF249, -1, -1, 0, -1});
  EXPECT_EQ(Run(MONITOR_LED_BLINK, ""), 0);
  EXPECT_EQ(reply, "LED Blink not supported\n");
}

TEST_F(MonitorModuleSim, LedBlinkOnAFirstGenerationProbe) {
  StartChip("gen1.probe");
  EXPECT_EQ(Run(MONITOR_LED_BLINK, ""), 0);
  EXPECT_EQ(reply, "LED Blink not supported\n");
  EXPECT_EQ(P().Count(0xF249), 0u);
}

TEST_F(MonitorModuleSim, SwvInfoFromTheProbe) {
  StartChip("");
  EXPECT_EQ(Run(MONITOR_SWV, "info\n"), 0);
  EXPECT_EQ(reply, "OK:7d0;2;7d0,1,1;3e8,1,1;\n");
  P().rules.push_back({0xF257, -1, -1, 0, -1});
  EXPECT_EQ(Run(MONITOR_SWV, "info\n"), -1);
  EXPECT_EQ(reply.rfind("Unable to get info (", 0), 0u);
  EXPECT_NE(reply, "Unable to get info (0)\n");
}

TEST_F(MonitorModuleSim, SwvInfoOnFirmwareWithoutTheQuery) {
  StartChip("gen1.probe");
  EXPECT_EQ(Run(MONITOR_SWV, "info\n"), 0);
  EXPECT_EQ(reply, "OK:7d0;6;7d0,1,1;3e8,1,1;1f4,1,1;fa,1,1;7d,1,1;19,1,1;\n");
}

} // namespace
