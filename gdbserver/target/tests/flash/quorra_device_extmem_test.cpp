// External-memory initialisation: the loader's Init run on the simulated
// core, at connection, after resets and on its own, with the registers it
// must leave as they were.
#include "device_test_support.h"
#include "modules/register_layout.h"

namespace {

// The stand-in loaders: code at 0x20004000, `init_calls` in .bss (counts
// the runs of Init), the trap right after the segment.
constexpr uint32_t kInitCalls = 0x20004018;
constexpr uint32_t kLoaderTrap = 0x2000401C;

std::shared_ptr<Kovlo> LoadKovlo(const std::string& path) {
  auto kovlo = std::make_shared<Kovlo>();
  EXPECT_TRUE(kovlo->load(path)) << path << ": " << kovlo->getLoadError();
  return kovlo;
}

std::string Loader(const char* name) {
  return std::string(SIM_FIRMWARE_DIR) + "/" + name + ".elf";
}

ExternalLoaderInfo InitLoader(const std::string& path) {
  ExternalLoaderInfo info(path, true);
  info.setLoader(LoadKovlo(path));
  return info;
}

class DeviceExtMemTest : public DeviceTest {
protected:
  void SetUp() override {
    DeviceTest::SetUp();
    QuorraDevice::setExternalInitPollPause(2);
  }
  void TearDown() override {
    DeviceTest::TearDown();
    QuorraDevice::setExternalInitPollPause(100);
  }

  CoreRegisterBlock Registers() {
    CoreRegisterBlock b{};
    EXPECT_EQ(DbgDevAccess::getInstance().ReadAllRegisters(&b, 0), DBGDEV_OK);
    return b;
  }
  FpuRegisterBlock FpuRegisters() {
    FpuRegisterBlock b{};
    EXPECT_EQ(DbgDevAccess::getInstance().ReadAllFpuRegisters(&b, 0), DBGDEV_OK);
    return b;
  }
  // Puts a value no run would leave behind into every register.
  void ScribbleRegisters(bool fpu) {
    DbgDevAccess& gate = DbgDevAccess::getInstance();
    for (uint8_t i = 0; i <= 12; ++i) {
      ASSERT_EQ(gate.WriteRegister(REGSEL_R0 + i, 0xA0000000u + i, 0), DBGDEV_OK);
    }
    ASSERT_EQ(gate.WriteRegister(REGSEL_LR, 0x08000123, 0), DBGDEV_OK);
    ASSERT_EQ(gate.WriteRegister(REGSEL_MSP, 0x2001FF00, 0), DBGDEV_OK);
    ASSERT_EQ(gate.WriteRegister(REGSEL_PSP, 0x2001E000, 0), DBGDEV_OK);
    ASSERT_EQ(gate.WriteRegister(REGSEL_XPSR, 0x21000000, 0), DBGDEV_OK);
    ASSERT_EQ(gate.WriteRegister(REGSEL_SPECIAL, 0x00002001, 0), DBGDEV_OK); // PRIMASK, BASEPRI
    ASSERT_EQ(gate.WriteRegister(REGSEL_PC, 0x08000200, 0), DBGDEV_OK);
    if (fpu) {
      for (uint8_t i = 0; i < 32; ++i) {
        ASSERT_EQ(gate.WriteRegister(REGSEL_S0 + i, 0x3F800000u + i, 0), DBGDEV_OK);
      }
      ASSERT_EQ(gate.WriteRegister(REGSEL_FPSCR, 0x03C00000, 0), DBGDEV_OK);
    }
  }
  static void ExpectSame(const CoreRegisterBlock& a, const CoreRegisterBlock& b) {
    for (int i = 0; i < 23; ++i)
      EXPECT_EQ(a.word[i], b.word[i]) << "word " << i;
  }
};

TEST_F(DeviceExtMemTest, InitRunsWithZeroedDataAndLeavesEveryRegisterAsItWas) {
  ASSERT_EQ(Connect(), 0); // the M4F: FPU registers too
  ScribbleRegisters(true);
  SetWord(kInitCalls, 0xDEADBEEF); // what an earlier run left
  const CoreRegisterBlock before = Registers();
  const FpuRegisterBlock fpuBefore = FpuRegisters();
  LogCapture log;
  EXPECT_TRUE(device_->initExternalMemory(LoadKovlo(Loader("loader_init_ok"))));
  EXPECT_EQ(Word(kInitCalls), 1u);
  EXPECT_EQ(Word(kLoaderTrap) & 0xFFFFu, 0xBEBEu);
  ExpectSame(Registers(), before);
  const FpuRegisterBlock fpuAfter = FpuRegisters();
  for (int i = 0; i < 33; ++i)
    EXPECT_EQ(fpuAfter.word[i], fpuBefore.word[i]) << "fpu " << i;
  EXPECT_TRUE(log.Contains("LR: 0x2000401c\n"));
  EXPECT_TRUE(log.Contains("MSP: 0x20004400\n")); // 0x400 above the trap, 32-byte aligned
  EXPECT_EQ(device_->Device_GetStatus(), kDeviceStatusHalted);
}

// A record of the loader's placement in RAM (its code, its zeroed data,
// the trap) that the link fails or whose answer it loses costs nothing:
// Init runs once with everything in place.
TEST_F(DeviceExtMemTest, AGlitchWhileTheLoaderIsPlacedCostsNothing) {
  AddProbe("m3.probe");
  ASSERT_EQ(Connect(), 0);
  for (unsigned record = 1; record <= 3; ++record) {
    for (bool answers : {false, true}) {
      const std::string name = std::string(answers ? "answer lost" : "failed") + " at write " +
                               std::to_string(record);
      SetWord(kInitCalls, 0xDEADBEEF);
      int planned = -1;
      ProxyCall<int (*)(const char*, unsigned, unsigned, int)>(
          "UnplugProxy_Glitch",
          [&](auto plan) { planned = plan("write", record, 1, answers ? 1 : 0); });
      ASSERT_EQ(planned, 0);
      EXPECT_TRUE(device_->initExternalMemory(LoadKovlo(Loader("loader_init_ok")))) << name;
      EXPECT_EQ(Word(kInitCalls), 1u) << name;
      EXPECT_EQ(Word(kLoaderTrap) & 0xFFFFu, 0xBEBEu) << name;
    }
  }
}

// Program headers out of address order: the trap goes after the highest
// end, not after the last header's segment (which would put it on Init).
TEST_F(DeviceExtMemTest, TrapFollowsTheHighestSegmentAndDataIsZeroFilled) {
  AddProbe("m3.probe");
  ASSERT_EQ(Connect(), 0);
  const std::vector<uint8_t> junk(0x100, 0xAA);
  ASSERT_EQ(device_->WriteMemory(0x20000000, junk.data(), 0x100), 0);
  LogCapture log;
  EXPECT_TRUE(device_->initExternalMemory(LoadKovlo(LOADER_TWO_SEGMENTS)));
  EXPECT_TRUE(log.Contains("lastAddr = 0x20000180\n"));
  EXPECT_TRUE(log.Contains("LR: 0x20000180\n"));
  EXPECT_TRUE(log.Contains("MSP: 0x20000580\n"));
  EXPECT_EQ(Word(0x20000000), 0x12345678u); // file bytes
  EXPECT_EQ(Word(0x20000004), 1u);          // zero-filled, then set by Init
  EXPECT_EQ(Word(0x200000FC), 0u);
  EXPECT_EQ(Word(0x20000180) & 0xFFFFu, 0xBEBEu);
}

TEST_F(DeviceExtMemTest, FailingOrHungInitIsReportedWithTheCoreRestored) {
  AddProbe("m3.probe");
  ASSERT_EQ(Connect(), 0);
  for (const char* name : {"loader_init_fail", "loader_init_hang"}) {
    SCOPED_TRACE(name);
    ScribbleRegisters(false);
    const CoreRegisterBlock before = Registers();
    LogCapture log;
    EXPECT_FALSE(device_->initExternalMemory(LoadKovlo(Loader(name))));
    ExpectSame(Registers(), before);
    const std::string text = log.Text();
    EXPECT_NE(text.find("Init() failed returned 0x"), std::string::npos);
    EXPECT_NE(text.find("Stack 0x"), std::string::npos);
    EXPECT_NE(text.find("sp           0x"), std::string::npos);
    if (std::string(name) == "loader_init_fail") {
      EXPECT_NE(text.find("Init() failed returned 0x0 @ 0x2000401c"), std::string::npos);
    }
    EXPECT_EQ(device_->Device_GetStatus(), kDeviceStatusHalted);
  }
}

TEST_F(DeviceExtMemTest, ConnectionFailsWithResult19WhenInitFails) {
  AddProbe("m3.probe");
  // The core as a connection without a loader leaves it.
  ASSERT_EQ(Connect(), 0);
  const CoreRegisterBlock plain = Registers();
  device_->deInit();
  device_.reset();
  DbgDevAccess::getInstance().close();

  for (const char* name : {"loader_init_fail", "loader_init_hang"}) {
    SCOPED_TRACE(name);
    ConnectionSettings s;
    s.extload.push_back(InitLoader(Loader(name)));
    EXPECT_EQ(Connect(s), QUORRA_E_EXT_MEMORY);
    EXPECT_FALSE(device_->isPolling());
    ExpectSame(Registers(), plain);
    device_->deInit();
    device_.reset();
    DbgDevAccess::getInstance().close();
  }
}

// The status read of the run finds the core locked up and halts it there:
// the Init has failed (it never reached the trap), once, and nothing resets
// the core behind the connection's back.
TEST_F(DeviceExtMemTest, InitThatLocksTheCoreUpFailsOnceWithoutStartingItselfAgain) {
  AddProbe("m3.probe");
  ConnectionSettings s;
  s.extload.push_back(InitLoader(LOADER_INIT_LOCKUP));
  LogCapture log;
  EXPECT_EQ(Connect(s), QUORRA_E_EXT_MEMORY);
  const std::string text = log.Text();
  EXPECT_NE(text.find("Core locked up, halted it"), std::string::npos);
  EXPECT_NE(text.find("Init() failed returned"), std::string::npos);
  EXPECT_EQ(text.find("External memory initialization already running"), std::string::npos);
  size_t runs = 0;
  for (size_t at = 0; (at = text.find("Run external memory initializer", at)) != std::string::npos;
       ++at)
    ++runs;
  EXPECT_EQ(runs, 1u);
}

TEST_F(DeviceExtMemTest, InitRunsAfterConnectionAndAfterSystemAndHardwareReset) {
  AddProbe("m3.probe");
  ConnectionSettings s;
  s.extload.push_back(InitLoader(Loader("loader_init_ok")));
  ExternalLoaderInfo notFlagged(Loader("loader_init_fail"), false); // never run
  notFlagged.setLoader(LoadKovlo(Loader("loader_init_fail")));
  s.extload.push_back(notFlagged);
  ExternalLoaderInfo notLoaded(Loader("missing"), true); // reported, skipped
  s.extload.push_back(notLoaded);
  LogCapture log;
  ASSERT_EQ(Connect(s), 0);
  EXPECT_TRUE(device_->isPolling());
  EXPECT_EQ(Word(kInitCalls), 1u);
  EXPECT_TRUE(log.Contains("No external memory initializer found"));

  ASSERT_EQ(device_->Device_Halt(), 0);
  for (int kind : {QUORRA_RESET_SYSTEM, QUORRA_RESET_HARDWARE}) {
    SetWord(kInitCalls, 41);
    ASSERT_EQ(device_->Device_Reset(kind), 0);
    EXPECT_EQ(Word(kInitCalls), 1u) << kind;
  }
  SetWord(kInitCalls, 41);
  ASSERT_EQ(device_->Device_Reset(QUORRA_RESET_CORE), 0);
  EXPECT_EQ(Word(kInitCalls), 41u); // a core reset keeps the external memory as it is
}

TEST_F(DeviceExtMemTest, LoaderWithoutInitOrSegmentsChangesNothing) {
  AddProbe("m3.probe");
  ASSERT_EQ(Connect(), 0);
  const CoreRegisterBlock before = Registers();
  // The firmware has no Init symbol.
  EXPECT_FALSE(device_->initExternalMemory(LoadKovlo(Firmware("m3"))));
  ExpectSame(Registers(), before);
}

} // namespace
