// What the host sees before any walk: version, the cores the plug-in takes,
// the symbols it asks for and the functions it does not support.
#include "fixture.h"

#include <cstring>
#include <map>

namespace merix_test {
namespace {

TEST(RtosMerixExports, VersionIsOneHundred) {
  EXPECT_EQ(Plugin::Get().GetVersion(), 100);
}

TEST(RtosMerixExports, CallsBeforeInitFindNoThreadsAndReadNothing) {
  const Plugin P = Plugin::LoadFreshCopy();
  char ac[RTOS_DISPLAY_BUF_SIZE] = "x";
  EXPECT_EQ(P.UpdateThreads(), -1);
  EXPECT_EQ(P.GetNumThreads(), 0u);
  EXPECT_EQ(P.GetCurrentThreadId(), 0u);
  EXPECT_EQ(P.GetThreadId(0), 0u);
  EXPECT_EQ(P.GetThreadDisplay(ac, 0x20000100), 0);
  EXPECT_EQ(P.GetThreadReg(ac, 4, 0x20000100), -1);
  // A host that refused the core never gets a session either.
  TestHost Host;
  EXPECT_EQ(P.Init(Host.Api(), 0x12345678), 0);
  EXPECT_EQ(P.UpdateThreads(), -1);
  EXPECT_TRUE(Host.Errors.empty());
}

TEST(RtosMerixExports, InitAcceptsOnlyTheCortexMCoreIds) {
  const Plugin& P = Plugin::Get();
  TestHost Host;
  struct Case {
    uint32_t Core;
    int Expected;
  };
  const Case aCase[] = {
      {0x010000FFu, 1}, {0x030000FFu, 1}, {0x060000FFu, 1}, {0x0E0000FFu, 1},
      {0x0E0100FFu, 1}, {0x00000000u, 0}, {0xFFFFFFFFu, 0}, {0x0E0200FFu, 0},
      {0x070000FFu, 0}, {0x0E000000u, 0}, {0x010000FEu, 0},
  };
  for (const Case& c : aCase) {
    EXPECT_EQ(P.Init(Host.Api(), c.Core), c.Expected) << std::hex << c.Core;
  }
  P.Init(Host.Api(), kCoreM4);
  EXPECT_EQ(Host.LiveAllocs(), 0u);
}

TEST(RtosMerixExports, InitRefusesATableWithoutTheSlotsItCalls) {
  const Plugin& P = Plugin::Get();
  TestHost Host;
  EXPECT_EQ(P.Init(nullptr, kCoreM4), 0);
  RTOS_HOST_API Api;
  std::memcpy(&Api, Host.Api(), sizeof(Api));
  Api.pfReadU32 = nullptr;
  EXPECT_EQ(P.Init(&Api, kCoreM4), 0);
  // The unused slots may be empty.
  std::memcpy(&Api, Host.Api(), sizeof(Api));
  Api.pfRealloc = nullptr;
  Api.pfWriteMem = nullptr;
  Api.pfReadU16 = nullptr;
  EXPECT_EQ(P.Init(&Api, kCoreM4), 1);
  EXPECT_EQ(P.Init(Host.Api(), kCoreM4), 1);
}

TEST(RtosMerixExports, SymbolTableAsksForOSGlobalAndTheSwitchRange) {
  const Plugin& P = Plugin::Get();
  TestHost Host;
  ASSERT_EQ(P.Init(Host.Api(), kCoreM4), 1);
  const RTOS_SYMBOL_ENTRY* p = P.GetSymbols();
  ASSERT_NE(p, nullptr);
  ASSERT_STREQ(p[0].sName, "OS_Global");
  EXPECT_EQ(p[0].IsOptional, 0);
  ASSERT_STREQ(p[1].sName, "OS_Switch");
  EXPECT_EQ(p[1].IsOptional, 1);
  ASSERT_STREQ(p[2].sName, "OS_Switch_End");
  EXPECT_EQ(p[2].IsOptional, 1);
  EXPECT_EQ(p[3].sName, nullptr);
  EXPECT_EQ(p[3].IsOptional, 0);
  EXPECT_EQ(p[3].Address, 0u);
}

TEST(RtosMerixExports, InitForgetsTheSymbolAddressesOfTheLastSession) {
  const Plugin& P = Plugin::Get();
  TestHost Host;
  ASSERT_EQ(P.Init(Host.Api(), kCoreM4), 1);
  P.SetSymbol("OS_Switch", 0x1234);
  ASSERT_EQ(P.Init(Host.Api(), kCoreM4), 1);
  for (const RTOS_SYMBOL_ENTRY* p = P.GetSymbols(); p->sName != nullptr; p++) {
    EXPECT_EQ(p->Address, 0u) << p->sName;
  }
}

TEST_F(MerixTest, RegisterListsAndWritesAreNotSupported) {
  uint32_t Tcb = Img.Add({});
  Img.SetCurrent(0);
  ASSERT_EQ(P.UpdateThreads(), 0);
  char ac[512] = "00000000";
  EXPECT_EQ(P.GetThreadRegList(ac, Tcb), -1);
  EXPECT_EQ(P.SetThreadReg(ac, 4, Tcb), -1);
  EXPECT_EQ(P.SetThreadRegList(ac, Tcb), -1);
}

TEST_F(MerixTest, QueriesBeforeTheFirstWalkReportNoThreads) {
  EXPECT_EQ(P.GetNumThreads(), 0u);
  EXPECT_EQ(P.GetThreadId(0), 0u);
  EXPECT_EQ(P.Display(0x20000100), "");
  EXPECT_EQ(P.Reg(4, 0x20000100), "-1");
  EXPECT_EQ(Host.Mem.NumReads, 0u);
}

} // namespace
} // namespace merix_test

namespace merix_test {
namespace {

// One whole session as a GDB server runs it on every accepted core: load,
// init, resolve the symbols from the ELF file's symbol table, then on a halt
// walk the tasks and ask for everything it shows the user.
TEST(RtosMerixHostSession, ExportsCalledInTheHostsOrder) {
  const Plugin& P = Plugin::Get();
  for (uint32_t Core : {0x010000FFu, 0x030000FFu, 0x060000FFu, 0x0E0000FFu, 0x0E0100FFu}) {
    TestHost Host;
    MerixImage Img(Host.Mem);
    uint32_t Main = Img.Add({.Name = "Main", .Saved = Frame::None});
    uint32_t Fpu = Img.Add({.Name = "Fpu", .StackUsed = 300, .Saved = Frame::Fpu});
    uint32_t Switched = Img.Add({.Name = "Switched", .PC = MerixImage::kOSSwitch + 2});
    Img.SetCurrent(Main);
    // OS_Switch_End is missing from this ELF file.
    const std::map<std::string, uint32_t> ElfSymbols = {{"OS_Global", MerixImage::kOSGlobal},
                                                        {"OS_Switch", MerixImage::kOSSwitch}};

    ASSERT_EQ(P.GetVersion(), 100);
    ASSERT_EQ(P.Init(Host.Api(), Core), 1) << std::hex << Core;
    for (RTOS_SYMBOL_ENTRY* p = P.GetSymbols(); p->sName != nullptr; p++) {
      auto it = ElfSymbols.find(p->sName);
      p->Address = it != ElfSymbols.end() ? it->second : 0;
      ASSERT_TRUE(p->Address != 0 || p->IsOptional) << p->sName;
    }
    ASSERT_EQ(P.UpdateThreads(), 0) << Host.AllErrors();
    ASSERT_EQ(P.GetNumThreads(), 3u);
    std::vector<std::string> Texts;
    for (uint32_t i = 0; i < P.GetNumThreads(); i++) {
      Texts.push_back(P.Display(P.GetThreadId(i)));
    }
    EXPECT_THAT(Texts, ::testing::ElementsAre(
                           "Main: State: Running, Prio: 100, Stack usage: 256/1024",
                           "Fpu: State: Suspended, Prio: 100, Stack usage: 300/1024",
                           "Switched: State: Suspended, Prio: 100, Stack usage: 256/1024"));
    ASSERT_EQ(P.GetCurrentThreadId(), Main);
    for (uint32_t i = 0; i < P.GetNumThreads(); i++) {
      uint32_t Id = P.GetThreadId(i);
      for (uint32_t Index = 0; Index <= 16; Index++) {
        EXPECT_EQ(P.Reg(Index, Id) == "-1", Id == Main) << Index;
      }
    }
    EXPECT_EQ(P.Reg(40, Fpu), "280001a0"); // S16: the image's word 0xA0010028 at offset 40
    // Without OS_Switch_End the switch range is unknown: the frame's PC stands.
    EXPECT_EQ(P.Reg(15, Switched), "02040008");
    EXPECT_TRUE(Host.Errors.empty()) << Host.AllErrors();
    EXPECT_EQ(Host.Mem.FailedReads, 0u);
    ASSERT_EQ(P.Init(Host.Api(), Core), 1); // Next session hands the memory back
    EXPECT_EQ(Host.LiveAllocs(), 0u);
  }
}

} // namespace
} // namespace merix_test
