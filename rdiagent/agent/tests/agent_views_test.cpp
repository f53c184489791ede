// What the host sees of the target: the capability words with an ETM, the
// register maps against the probe's own register names, memory written and
// read back, the EmbeddedICE and CP15 sub-modules through their vectors,
// the boxes of unsupported and refused calls, and the settings file.
#include "agent_fixture.h"

namespace rdiagent_test {
namespace {

class ViewTest : public AgentTest {
protected:
  std::string regName(unsigned mode, unsigned bit) {
    int i = AGENT_GetRegIndex(mode, bit);
    if (i < 0)
      return "-";
    const char* s = probe::TROVIKARM_GetRegisterName((U32)i);
    return s ? s : "?";
  }
};

TEST_F(ViewTest, CapabilityWordsWithAnETM) {
  makeStateWithChip("etm = 0x21 0x00000000\n");
  defaults();
  U32 a = 0, b = 0;
  EXPECT_EQ(WinRDI_Info(nullptr, 0x1001, &a, &b), 0);
  EXPECT_EQ(a, 0x5Fu);
  EXPECT_EQ(b, 0x67u);
}

TEST_F(ViewTest, ClassicRegisterMapByMode) {
  open();
  struct Case {
    unsigned mode, bit;
    const char* name;
  } cases[] = {
      {0x10, 0, "R0"},        {0x10, 7, "R7"},         {0x10, 8, "R8_USR"},
      {0x1F, 14, "R14_USR"},  {0x10, 15, "R15 (PC)"},  {0x13, 16, "R15 (PC)"},
      {0x10, 17, "CPSR"},     {0x11, 8, "R8_FIQ"},     {0x11, 14, "R14_FIQ"},
      {0x11, 18, "SPSR_FIQ"}, {0x12, 13, "R13_IRQ"},   {0x12, 18, "SPSR_IRQ"},
      {0x13, 12, "R12_USR"},  {0x13, 13, "R13_SVC"},   {0x13, 14, "R14_SVC"},
      {0x13, 18, "SPSR_SVC"}, {0x17, 13, "R13_ABT"},   {0x17, 18, "SPSR_ABT"},
      {0x1B, 14, "R14_UND"},  {0x1B, 18, "SPSR_UND"},  {0x10, 18, "-"},
      {0x1F, 18, "-"},        {0x14, 13, "-"},         {0x10, 19, "-"},
  };
  for (auto& c : cases)
    EXPECT_EQ(regName(c.mode, c.bit), c.name) << std::hex << c.mode << " bit " << std::dec << c.bit;
  // Mode 255, the current mode: the core is in Supervisor mode after reset.
  EXPECT_EQ(regName(255, 13), "R13_SVC");
  // A banked register written through the proc reaches the model's bank.
  setReg(0x13, 13, 0x0021F000);
  EXPECT_EQ(probe::TROVIKARM_ReadReg((U32)AGENT_GetRegIndex(0x13, 13)), 0x0021F000u);
  EXPECT_EQ(reg(0x13, 13), 0x0021F000u);
  EXPECT_EQ(reg(0x03, 13), 0x0021F000u); // the 26-bit mode number reads as its 32-bit one
}

TEST_F(ViewTest, CortexMRegisterMap) {
  profile = "default.trovik";
  open();
  struct Case {
    unsigned mode, bit;
    const char* name;
  } cases[] = {
      {0x10, 0, "R0"},         {0x10, 12, "R12"},       {0x10, 13, "MSP"},
      {0x12, 13, "PSP"},       {0x10, 14, "R14 (LR)"},  {0x10, 15, "-"},
      {0x10, 16, "R15 (PC)"},  {0x10, 17, "XPSR"},      {0x10, 18, "APSR"},
      {0x10, 19, "IPSR"},      {0x10, 20, "EPSR"},      {0x10, 24, "PRIMASK"},
      {0x10, 25, "FAULTMASK"}, {0x10, 26, "BASEPRI"},   {0x10, 28, "CONTROL"},
      {0x10, 29, "-"},
  };
  for (auto& c : cases)
    EXPECT_EQ(regName(c.mode, c.bit), c.name) << std::hex << c.mode << " bit " << std::dec << c.bit;
}

TEST_F(ViewTest, MemoryDownloadAndReadBack) {
  open();
  std::vector<U8> image(4096 + 3);
  for (size_t i = 0; i < image.size(); ++i)
    image[i] = (U8)(i * 13 + 7);
  unsigned n = (unsigned)image.size();
  U32 before = AGENT_Get(AGENT_State.DownloadCount);
  ASSERT_EQ(TROVIK_WriteProc(AGENT_HANDLE_ARM, image.data(), 0x00208001, &n, 0), 0);
  EXPECT_EQ(AGENT_Get(AGENT_State.DownloadCount), before + image.size());
  std::vector<U8> back(image.size());
  n = (unsigned)back.size();
  ASSERT_EQ(TROVIK_ReadProc(AGENT_HANDLE_ARM, 0x00208001, back.data(), &n, 0), 0);
  EXPECT_EQ(back, image);
  U32 word = 0;
  ASSERT_EQ(probe::TROVIKARM_ReadMemU32(0x00208004, 1, &word, nullptr), 1);
  EXPECT_EQ(word, (U32)image[3] | (U32)image[4] << 8 | (U32)image[5] << 16 | (U32)image[6] << 24);
  // A bad access kind and a missing count are refused, not guessed.
  EXPECT_EQ(TROVIK_ReadProc(AGENT_HANDLE_ARM, 0x00208000, back.data(), &n, 5), RDIError_DataAbort);
  EXPECT_EQ(TROVIK_ReadProc(AGENT_HANDLE_ARM, 0x00208000, back.data(), nullptr, 0),
            RDIError_DataAbort);
}

TEST_F(ViewTest, EmbeddedICERegistersThroughTheSubModule) {
  open();
  const AGENT_PROC_VECTOR* v = EICE_GetVector(0);
  ASSERT_NE(v->pfCPURead, nullptr);
  // Watchpoint 1's address value (mode 10) and mask (11), written and read.
  U32 w[2] = {0x00201000, 0x00000003};
  ASSERT_EQ(v->pfCPUWrite(AGENT_HANDLE_EICE, 10, 1, &w[0]), 0);
  ASSERT_EQ(v->pfCPUWrite(AGENT_HANDLE_EICE, 11, 1, &w[1]), 0);
  EXPECT_EQ(probe::TROVIKARM_ReadICEReg(16), w[0]);
  EXPECT_EQ(probe::TROVIKARM_ReadICEReg(17), w[1]);
  U32 r = 0;
  ASSERT_EQ(v->pfCPURead(AGENT_HANDLE_EICE, 10, 1, &r), 0);
  EXPECT_EQ(r, w[0]);
  // Vector catch written through the info proc shows in the control register.
  U32 mask = 0x02;
  ASSERT_EQ(TROVIK_InfoProc(AGENT_HANDLE_AGENT, RDIVector_Catch, &mask, nullptr), 0);
  AGENT_WriteVectorCatch();
  EXPECT_EQ(probe::TROVIKARM_ReadICEReg(2) & 0x02, 0x02u);
  // The twin vector has no register access while the target runs.
  EXPECT_EQ(EICE_GetVector(1)->pfCPURead, nullptr);
  U32 count = 0;
  const AGENT_REG_DESC* descs = nullptr;
  ASSERT_EQ(v->pfInfo(AGENT_HANDLE_EICE, RDIInfo_SelfDescribingModules_FirstInfo, &count,
                      (U32*)(void*)&descs),
            0);
  EXPECT_EQ(count, 16u);
  ASSERT_NE(descs, nullptr);
  EXPECT_STREQ(descs[10].sName, "Address Value");
  EXPECT_STREQ(descs[10].sGroup, "EICE Watch 1");
}

TEST_F(ViewTest, CP15ThroughTheSubModule) {
  open();
  ASSERT_EQ(CP15_Init(), 1); // the host asks for the module list first
  const AGENT_PROC_VECTOR* v = CP15_GetVector(0);
  U32 id = 0, model = 0;
  ASSERT_EQ(v->pfCPURead(AGENT_HANDLE_CP15, 0, 1, &id), 0);
  ASSERT_EQ(probe::TROVIKARM_CP15_ReadEx(0, 0, 0, 0, &model), 0);
  EXPECT_EQ(id, model);
  U32 dacr = 0x55555555, back = 0;
  ASSERT_EQ(v->pfCPUWrite(AGENT_HANDLE_CP15, 4, 1, &dacr), 0);
  ASSERT_EQ(probe::TROVIKARM_CP15_ReadEx(3, 0, 0, 0, &back), 0);
  EXPECT_EQ(back, dacr);
  EXPECT_STREQ(CP15_GetRegName(0, 2), "Control");
  // The self-describing view of the ARM926: all registers but TLBILOCK.
  U32 count = 0, types = 0;
  const AGENT_REG_DESC* descs = nullptr;
  const char* const* typeTexts = nullptr;
  ASSERT_EQ(v->pfInfo(AGENT_HANDLE_CP15, RDIInfo_SelfDescribingModules_FirstInfo, &count,
                      (U32*)(void*)&descs),
            0);
  EXPECT_EQ(count, 29u);
  ASSERT_NE(descs, nullptr);
  EXPECT_STREQ(descs[0].sName, "ID");
  ASSERT_EQ(v->pfInfo(AGENT_HANDLE_CP15, RDIInfo_RequestDataTypes, &types, (U32*)(void*)&typeTexts), 0);
  EXPECT_EQ(types, 9u);
  ASSERT_NE(typeTexts, nullptr);
  const AGENT_PROC_VECTOR* twin = nullptr;
  ASSERT_EQ(v->pfInfo(AGENT_HANDLE_CP15, RDIInfo_AllowedWhilstExecuting, (U32*)(void*)&twin, nullptr), 0);
  EXPECT_EQ(twin, CP15_GetVector(1));
  EXPECT_EQ(v->pfInfo(AGENT_HANDLE_CP15, 0x7777, nullptr, nullptr), RDIError_UnimplementedMessage);
}

// A register write the probe refuses answers RDIError_Error, as every
// other failed register access of these procs, and ends the request there:
// the registers before it are written, those after it are not tried, and
// the refused one still reads what it held (the host took it as written,
// and a read gave another value). Each case writes its registers in one
// request; the stand-in refuses the registers named, or, with the ARM module
// not opened, every core register while the core runs.
TEST_F(ViewTest, RegisterWriteTheProbeRefusesIsAnError) {
  struct Case {
    const char* name;
    const char* chip;   // chip profile lines
    const char* refuse; // the registers the probe refuses
    bool openArm;
    RDI_ModuleHandle h;
    const AGENT_PROC_VECTOR* v;
    unsigned mode;
    U32 mask;
    std::vector<std::string> tried; // the probe's writes, in order; the last one refused
  } cases[] = {
      {"core while it runs", "", "", false, AGENT_HANDLE_ARM, AGENT_GetProcVector(), 0x13, 0x7,
       {"TROVIKARM_WriteReg(0x0,"}},
      {"core", "", "reg:1", true, AGENT_HANDLE_ARM, AGENT_GetProcVector(), 0x13, 0x7,
       {"TROVIKARM_WriteReg(0x0,", "TROVIKARM_WriteReg(0x1,"}},
      {"ETM", "etm = 0x21 0x00000000\n", "etm:3", true, AGENT_HANDLE_ETM, AGENT_GetProcVector(),
       0, 0x2C, {"TROVIKARM_ETM_WriteReg(0x2,", "TROVIKARM_ETM_WriteReg(0x3,"}},
      {"EICE", "", "ice:9", true, AGENT_HANDLE_EICE, EICE_GetVector(0), 5, 0x1,
       {"TROVIKARM_WriteICEReg(9,"}},
      {"CP15", "", "cp15:3", true, AGENT_HANDLE_CP15, CP15_GetVector(0), 4, 0x1,
       {"TROVIKARM_CP15_WriteEx(0x3,"}},
      {"CP15 of a protection unit", "cp15_part = 0x606\n", "cp15:1", true, AGENT_HANDLE_CP15,
       CP15_GetVector(0), 0, 0x6, {"TROVIKARM_CP15_WriteEx(0x1,"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CP15_ResetForTest();
    makeStateWithChip(c.chip,
                      *c.refuse ? std::string("fault.refuse_write = ") + c.refuse + "\n" : "");
    defaults();
    ASSERT_EQ(openAgent(), 0);
    if (c.openArm) {
      ASSERT_EQ(openArm(), 0);
    }
    if (c.h == AGENT_HANDLE_CP15) {
      ASSERT_EQ(CP15_Init(), 1); // a host asks for the module list first
    }
    int n = __builtin_popcount(c.mask);
    std::vector<U32> before(n), values(n), after(n);
    if (c.openArm) {
      ASSERT_EQ(c.v->pfCPURead(c.h, c.mode, c.mask, before.data()), 0);
    }
    for (int i = 0; i < n; ++i)
      values[i] = before[i] ^ 0x55000000u;
    size_t from = calls().size();
    EXPECT_EQ(c.v->pfCPUWrite(c.h, c.mode, c.mask, values.data()), RDIError_Error);
    auto log = calls();
    std::string write = c.tried[0].substr(0, c.tried[0].find('(') + 1);
    std::vector<std::string> writes;
    for (size_t i = from; i < log.size(); ++i)
      if (log[i].rfind(write, 0) == 0)
        writes.push_back(log[i]);
    EXPECT_EQ(writes.size(), c.tried.size());
    for (size_t i = 0; i < writes.size() && i < c.tried.size(); ++i) {
      EXPECT_EQ(writes[i].rfind(c.tried[i], 0), 0u) << writes[i];
      bool done = writes[i].size() > 4 && writes[i].compare(writes[i].size() - 4, 4, " = 0") == 0;
      EXPECT_EQ(done, i + 1 < c.tried.size()) << writes[i];
    }
    if (c.openArm) {
      ASSERT_EQ(c.v->pfCPURead(c.h, c.mode, c.mask, after.data()), 0);
      for (int i = 0; i < n; ++i)
        EXPECT_EQ(after[i], i + 1 < (int)c.tried.size() ? values[i] : before[i])
            << "register " << i;
    }
    TROVIK_CloseAgentProc(AGENT_HANDLE_AGENT);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
}

// The stand-in's ARM926 with another CP15 part number, the agent opened on
// it: its chip profile beside the probe profile in the state folder.
class CP15PartTest : public AgentTest {
protected:
  void openPart(const std::string& part) {
    CP15_ResetForTest();
    makeStateWithChip("cp15_part = " + part + "\n");
    defaults();
    ASSERT_EQ(openAgent(), 0);
    ASSERT_EQ(openArm(), 0);
    ASSERT_EQ(CP15_Init(), 1); // a host asks for the module list first
  }
  struct View {
    U32 count = 0, types = 0;
    const AGENT_REG_DESC* descs = nullptr;
    const char* const* texts = nullptr;
  };
  static View Describe() {
    View w;
    const AGENT_PROC_VECTOR* v = CP15_GetVector(0);
    EXPECT_EQ(v->pfInfo(AGENT_HANDLE_CP15, RDIInfo_SelfDescribingModules_FirstInfo, &w.count,
                        (U32*)(void*)&w.descs),
              0);
    EXPECT_EQ(
        v->pfInfo(AGENT_HANDLE_CP15, RDIInfo_RequestDataTypes, &w.types, (U32*)(void*)&w.texts), 0);
    return w;
  }
};

// A host shows a CP15 view by reading every register it describes: each
// read answers, the chip ID among them, whatever the part.
TEST_F(CP15PartTest, EveryViewReadsWhole) {
  struct {
    const char* part;
    U32 regs, types;
  } cases[] = {{"0x926", 29, 9}, {"0x920", 30, 9}, {"0x922", 30, 9}, {"0x606", 13, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    openPart(c.part);
    MODULE_DESC a[4];
    U32 n = 4;
    ASSERT_EQ(TROVIK_InfoProc(AGENT_HANDLE_ARM, RDIInfo_SubModules, &n, (U32*)a), 0);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(a[0].Handle, (RDI_ModuleHandle)AGENT_HANDLE_CP15);
    View w = Describe();
    ASSERT_EQ(w.count, c.regs);
    ASSERT_NE(w.descs, nullptr);
    ASSERT_EQ(w.types, c.types);
    ASSERT_NE(w.texts, nullptr);
    const AGENT_PROC_VECTOR* v = CP15_GetVector(0);
    for (U32 i = 0; i < w.count; ++i) {
      const AGENT_REG_DESC& d = w.descs[i];
      if ((d.Access & 1) == 0)
        continue;
      U32 value = 0xDEADBEEF;
      EXPECT_EQ(v->pfCPURead(AGENT_HANDLE_CP15, d.Mode, 1u << d.Bit, &value), 0) << d.sName;
      EXPECT_NE(value, 0xDEADBEEFu) << d.sName;
    }
    U32 id = 0, model = 0;
    ASSERT_EQ(v->pfCPURead(AGENT_HANDLE_CP15, 0, 1, &id), 0);
    ASSERT_EQ(probe::TROVIKARM_CP15_ReadEx(0, 0, 0, 0, &model), 0);
    EXPECT_EQ(id, model);
    EXPECT_EQ((id >> 4) & 0xFFF, strtoul(c.part, nullptr, 16));
    TROVIK_CloseAgentProc(AGENT_HANDLE_AGENT);
  }
}

// The 0x606 view: thirteen registers by group and bit, its ten data types,
// reads and writes reaching the core's registers.
TEST_F(CP15PartTest, ProtectionUnitView) {
  openPart("0x606");
  View w = Describe();
  ASSERT_EQ(w.count, 13u);
  struct {
    U32 mode, bit, access;
    const char *name, *group, *log;
    U8 crn, crm, op2;
  } regs[] = {
      {0, 0, 1, "ID", "CP15", "IDR", 0, 0, 0},
      {0, 1, 3, "Control", "CP15", "CFGR", 1, 0, 0},
      {0, 2, 3, "DProtection", "CP15", "DRPR", 5, 0, 0},
      {0, 3, 3, "IProtection", "CP15", "IRPR", 5, 0, 1},
      {1, 0, 3, "DRegion0", "DRegions", "DRBSR0", 6, 0, 0},
      {1, 1, 3, "DRegion1", "DRegions", "DRBSR1", 6, 1, 0},
      {1, 2, 3, "DRegion2", "DRegions", "DRBSR2", 6, 2, 0},
      {1, 3, 3, "DRegion3", "DRegions", "DRBSR3", 6, 3, 0},
      {2, 0, 3, "IRegion0", "IRegions", "IRBSR0", 6, 0, 1},
      {2, 1, 3, "IRegion1", "IRegions", "IRBSR1", 6, 1, 1},
      {2, 2, 3, "IRegion2", "IRegions", "IRBSR2", 6, 2, 1},
      {2, 3, 3, "IRegion3", "IRegions", "IRBSR3", 6, 3, 1},
      {3, 0, 0, "Wait for Interrupt", "Cache operations", "WFI", 7, 0, 4},
  };
  const AGENT_PROC_VECTOR* v = CP15_GetVector(0);
  for (U32 i = 0; i < 13; ++i) {
    const auto& r = regs[i];
    const AGENT_REG_DESC& d = w.descs[i];
    SCOPED_TRACE(r.name);
    EXPECT_EQ(d.Mode, r.mode);
    EXPECT_EQ(d.Bit, r.bit);
    EXPECT_EQ(d.Width, 32u);
    EXPECT_EQ(d.Access, r.access);
    EXPECT_STREQ(d.sName, r.name);
    EXPECT_STREQ(d.sGroup, r.group);
    EXPECT_STREQ(CP15_GetRegName((int)r.bit, (int)r.mode), r.log);
    if (r.access != 3)
      continue;
    // Written through the view, seen by the core; read back through it.
    U32 value = 0x00200000u | (i << 1) | 1, back = 0;
    if (r.crn == 1) {
      ASSERT_EQ(probe::TROVIKARM_CP15_ReadEx(1, 0, 0, 0, &value), 0);
      value |= 0x1000; // the I bit
    }
    ASSERT_EQ(v->pfCPUWrite(AGENT_HANDLE_CP15, r.mode, 1u << r.bit, &value), 0);
    ASSERT_EQ(probe::TROVIKARM_CP15_ReadEx(r.crn, r.crm, 0, r.op2, &back), 0);
    EXPECT_EQ(back, value);
    back = 0;
    ASSERT_EQ(v->pfCPURead(AGENT_HANDLE_CP15, r.mode, 1u << r.bit, &back), 0);
    EXPECT_EQ(back, value);
  }
  EXPECT_STREQ(CP15_GetRegName(4, 1), "???");
  // Several registers of a group in one call, in ascending bit order.
  U32 two[2] = {0, 0};
  ASSERT_EQ(v->pfCPURead(AGENT_HANDLE_CP15, 2, 0x5, two), 0);
  EXPECT_EQ(two[0], 0x00200000u | (8u << 1) | 1);
  EXPECT_EQ(two[1], 0x00200000u | (10u << 1) | 1);
  U32 wfi = 0;
  EXPECT_EQ(CP15_WriteReg(0, 3, wfi), 0);
  EXPECT_NE(CP15_ReadReg(0, 3, &wfi), 0); // write only
  EXPECT_NE(CP15_WriteReg(0, 0, 1), 0);   // the ID is read only
  const char* names[10] = {"Implementor", "Architecture", "ChipID",  "CacheSize", "CacheAssoc",
                           "CacheLine",   "CacheType",    "Control", "ENABLE",    "ICECounter"};
  ASSERT_EQ(w.types, 10u);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(std::string(w.texts[i]).rfind(std::string("TYPEDEF ") + names[i] + " ", 0), 0u)
        << w.texts[i];
  EXPECT_NE(std::string(w.texts[0]).find("\"FA\" = 0x66"), std::string::npos);
  EXPECT_NE(std::string(w.texts[1]).find("\"V4\" = 0x1"), std::string::npos);
  // Every data type a descriptor names is one of the ten.
  for (U32 i = 0; i < w.count; ++i) {
    const char* t = w.descs[i].sDataType;
    if (t == nullptr)
      continue;
    EXPECT_NE(std::find_if(names, names + 10, [&](const char* n) { return strcmp(n, t) == 0; }),
              names + 10)
        << t;
  }
}

TEST_F(ViewTest, DisableMMUClearsTheCacheAndMMUBits) {
  open();
  U32 control = 0;
  ASSERT_EQ(probe::TROVIKARM_CP15_ReadEx(1, 0, 0, 0, &control), 0);
  // Data cache and instruction cache on (the MMU itself would need tables).
  ASSERT_EQ(probe::TROVIKARM_CP15_WriteEx(1, 0, 0, 0, control | 0x1004), 0);
  std::string file = dir + "/setup.txt";
  std::ofstream(file) << "DisableMMU(0x00210000);\n";
  setInt("INIT", "UseSetupFile", 1);
  setString("INIT", "SetupFile", file);
  SETTINGS_Load();
  Boxes().clear();
  MACRO_RunSetupFile();
  setInt("INIT", "UseSetupFile", 0);
  EXPECT_TRUE(Boxes().empty()) << Boxes()[0].text;
  U32 after = 0;
  ASSERT_EQ(probe::TROVIKARM_CP15_ReadEx(1, 0, 0, 0, &after), 0);
  EXPECT_EQ(after & 0x5, 0u);
  EXPECT_EQ(after & 0x1000, 0x1000u) << "only bits 0 and 2 are cleared";
}

TEST_F(ViewTest, UnsupportedAndRefusedCallsShowABox) {
  char buf[4096];
  cwd = getcwd(buf, sizeof(buf));
  open();
  struct Case {
    std::function<int()> call;
    int result;
    const char* text;
  } cases[] = {
      {[] {
         U32 v = 0;
         return TROVIK_CPUReadProc(AGENT_HANDLE_CP15, 0, 1, &v);
       },
       RDIError_UnimplementedMessage, "CPUReadProc() Module:0x20DAF88, Mode = 0x0, Mask = 0x1"},
      {[] {
         U32 v = 0;
         return TROVIK_CPUReadProc(AGENT_HANDLE_ARM, 0x10, 1u << 20, &v);
       },
       RDIError_Error, "CPUReadProc() CPU: Unsupported register: Bit 20, Mode 0x10"},
      {[] {
         RDI_PointHandle h = 0;
         return TROVIK_SetBreakProc(AGENT_HANDLE_ARM, 0x100, 5, 0, nullptr, &h);
       },
       -1, "Unsupported breakpoint type"},
      {[] {
         probe::TROVIKARM_WriteReg(0, 0x0E);
         probe::TROVIKARM_WriteReg(1, 0x00210000);
         return SEMIHOST_HandleSWI();
       },
       0, "SYS_REMOVE: Target tries to remove file. Declined for security reasons."},
      {[] {
         probe::TROVIKARM_WriteReg(0, 0x12);
         probe::TROVIKARM_WriteReg(1, 0x00210000);
         return SEMIHOST_HandleSWI();
       },
       0, "SYS_SYSTEM: Target tries to pass a command to host command interpreter."},
      {[] {
         probe::TROVIKARM_WriteReg(0, 0x0D);
         probe::TROVIKARM_WriteReg(1, 0x00210000);
         return SEMIHOST_HandleSWI();
       },
       0, "SYS_TMPNAM: Declined for security reasons."},
  };
  for (auto& c : cases) {
    Boxes().clear();
    int r = c.call();
    if (c.result >= 0) {
      EXPECT_EQ(r, c.result) << c.text;
    }
    ASSERT_EQ(Boxes().size(), 1u) << c.text;
    EXPECT_NE(Boxes()[0].text.find(c.text), std::string::npos) << Boxes()[0].text;
    EXPECT_EQ(Boxes()[0].style & 0xF, SYS_MB_OK) << c.text;
  }
  // A semihosting call nobody knows asks whether to warn again; Yes stops asking.
  BoxAnswer() = SYS_IDYES;
  Boxes().clear();
  probe::TROVIKARM_WriteReg(0, 0x55);
  EXPECT_EQ(SEMIHOST_HandleSWI(), 1);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_NE(Boxes()[0].text.find("Unsupported semihosting functionality (R0 = 0x55)"),
            std::string::npos);
  EXPECT_EQ(Boxes()[0].style & 0xF, SYS_MB_YESNO);
  EXPECT_EQ(SEMIHOST_HandleSWI(), 1);
  EXPECT_EQ(Boxes().size(), 1u);
}

TEST_F(ViewTest, SettingsKeysDefaultsAndABadInteger) {
  AGENT_SETTINGS d;
  SETTINGS_SetDefaults(&d);
  EXPECT_EQ(d.Speed, 1000);
  EXPECT_EQ(d.UseAutoSpeed, 1);
  EXPECT_EQ(d.ConnectMode, 1);
  EXPECT_EQ(d.ResetType, 0);
  EXPECT_EQ(d.UseSetupFile, 0);
  EXPECT_EQ(d.TrovikRDI_Enable, 0);
  EXPECT_NE(std::string(d.acTrovikRDI_LogFile).find("TrovikRDI.log"), std::string::npos);
  EXPECT_NE(std::string(d.acTrovikARM_LogFile).find("TrovikARM.log"), std::string::npos);
  SETTINGS_BindFile();
  char path[SYS_MAX_PATH];
  INI_GetFileName(path, sizeof(path));
  ASSERT_NE(path[0], 0);
  EXPECT_NE(std::string(path).find("TrovikRDISettings.ini"), std::string::npos);
  SETTINGS_Load();
  ASSERT_EQ(SETTINGS_Save(), 0);
  std::ifstream f(path);
  std::stringstream text;
  text << f.rdbuf();
  std::string t = text.str();
  const char* keys[] = {"[GENERAL]", "ConnectIP", "USBPort", "ConnectMode", "UseSerialNo",
                        "USBSerialNo", "HostName", "ConfigFile", "[INIT]", "UseSetupFile",
                        "SetupAfterEveryReset", "SetupFile", "[JTAG]", "Speed", "UseAutoSpeed",
                        "UseAdaptive", "MultipleTargets", "Position", "IRLen", "[CPU]",
                        "ResetType", "ResetDelay", "IsBigEndian", "[LOG]", "TrovikARM_Enable",
                        "TrovikARM_LogFile", "TrovikRDI_Enable", "TrovikRDI_LogFile"};
  for (const char* k : keys)
    EXPECT_NE(t.find(k), std::string::npos) << k << " in\n" << t;
  // A value that is no integer leaves the default.
  setString("JTAG", "Speed", "fast");
  setInt("CPU", "ResetDelay", 250);
  SETTINGS_Load();
  EXPECT_EQ(SETTINGS_Loaded.Speed, 1000);
  EXPECT_EQ(SETTINGS_Loaded.ResetDelay, 250);
  setInt("JTAG", "Speed", 1000);
  setInt("CPU", "ResetDelay", 0);
}

} // namespace
} // namespace rdiagent_test
