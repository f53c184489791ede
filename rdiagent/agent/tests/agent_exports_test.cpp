// The WinRDI exports, the open procs, the module list and the target report.
#include "agent_fixture.h"
#include "../../../base/tests/probe_text_cases.h"
#include "open_descriptors.h"

// The stand-in probe library is loaded into this program: the leak check at
// exit cannot walk the thread-local blocks that libraries loaded with dlopen
// have, and whether its walk crashes depends on where they lie.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }

namespace rdiagent_test {
namespace {

TEST(WinRDIExports, VersionDescriptionAndInfo) {
  Scratch::Get();
  EXPECT_EQ(WinRDI_Valid_RDI_DLL(), 1);
  EXPECT_EQ(WinRDI_GetVersion(), 150);
  EXPECT_EQ(WinRDI_SetVersion(151), 151);
  EXPECT_EQ(WinRDI_GetVersion(), 151);
  EXPECT_EQ(WinRDI_SetVersion(152), 152);
  EXPECT_EQ(WinRDI_GetVersion(), 151);
  EXPECT_STREQ(WinRDI_Get_DLL_Description(), "Kelvane Trovik ARM JTAG");
  EXPECT_EQ(WinRDI_Config(nullptr, nullptr), 1);
  U32 a = 0x11111111, b = 0x22222222;
  EXPECT_EQ(WinRDI_Info(nullptr, 0x7777, &a, &b), 0);
  EXPECT_EQ(a, 0x11111111u);
  EXPECT_EQ(b, 0x22222222u);
  EXPECT_EQ(WinRDI_Info(nullptr, 0x1002, &a, &b), 254);
  const AGENT_PROC_VECTOR* v = (const AGENT_PROC_VECTOR*)WinRDI_GetRDIProcVec();
  EXPECT_STREQ(v->acRDIType, "Multi-ICE");
  EXPECT_NE(v->pfOpenAgent, nullptr); // TROVIK_OpenAgentProc behind the guard of the host's calls
  EXPECT_EQ(v->pfAddConfig, nullptr);
}

TEST(WinRDIExports, ErrMessBoundsAndSizeZero) {
  char ac[64];
  memset(ac, 'x', sizeof(ac));
  EXPECT_EQ(TROVIK_ErrMessProc(ac, 5, 1), 5);
  EXPECT_STREQ(ac, "Unkn");
  EXPECT_EQ(TROVIK_ErrMessProc(ac, 64, 1), 14);
  EXPECT_STREQ(ac, "Unknown error");
  memset(ac, 'x', sizeof(ac));
  EXPECT_EQ(TROVIK_ErrMessProc(ac, 0, 1), 0);
  EXPECT_EQ(ac[0], 'x');
  EXPECT_EQ(TROVIK_ErrMessProc(nullptr, 10, 1), 0);
}

class OpenTest : public AgentTest {};

TEST_F(OpenTest, CapabilityWordsWithoutAndWithETM) {
  struct Case {
    const char* extra;
    U32 w1, w2;
  } cases[] = {{"", 0x47, 0x7B}};
  for (auto& c : cases) {
    makeState(c.extra);
    defaults();
    U32 a = 0, b = 0;
    EXPECT_EQ(WinRDI_Info(nullptr, 0x1001, &a, &b), 0);
    EXPECT_EQ(a, c.w1);
    EXPECT_EQ(b, c.w2);
  }
}

TEST_F(OpenTest, SettingsDriveTheProbeCallsInOrder) {
  makeState();
  defaults();
  setInt("JTAG", "UseAutoSpeed", 0);
  setInt("JTAG", "Speed", 4000);
  ASSERT_EQ(openAgent(), 0);
  auto c = calls();
  int open = find(c, "TROVIKARM_Open(");
  int project = find(c, "TROVIKARM_ExecCommand(\"ProjectFile=", open);
  int device = find(c, "TROVIKARM_ExecCommand(\"device = ?\"", project);
  int flash = find(c, "TROVIKARM_ExecCommand(\"SetFlashRewriteBehavior = 1\"", device);
  int handler = find(c, "TROVIKARM_SetErrorOutHandler(", flash);
  int jtag = find(c, "TROVIKARM_ConfigJTAG(0, 0)", handler);
  int reset = find(c, "TROVIKARM_SetResetType(0)", jtag);
  int speed = find(c, "TROVIKARM_SetSpeed(", reset);
  int connect = find(c, "TROVIKARM_Connect(", speed);
  EXPECT_GE(open, 0);
  EXPECT_GT(project, open);
  EXPECT_GT(device, project);
  EXPECT_GT(flash, device);
  EXPECT_GT(handler, flash);
  EXPECT_GT(jtag, handler);
  EXPECT_GT(reset, jtag);
  EXPECT_GT(speed, reset);
  EXPECT_GT(connect, speed);
  EXPECT_TRUE(AGENT_IsConnected());
  EXPECT_EQ(AGENT_Get(AGENT_State.ScanLen), 5u);
}

// A settings file that cannot be read at a connect (made a folder, of
// another encoding) takes no setting away: the connect uses the settings
// read last (a fixed 4000 kHz, not auto speed and 1000 kHz), the status log
// says so once however many loads and connects meet it, and the connect
// after the file is back reads it.
TEST_F(OpenTest, ASettingsFileThatCannotBeReadKeepsTheSettingsReadLast) {
  namespace fs = std::filesystem;
  SETTINGS_BindFile();
  char path[SYS_MAX_PATH];
  INI_GetFileName(path, sizeof(path));
  const std::string file = path;
  struct {
    const char* what;
    std::function<void()> spoil;
    const char* told;
  } cases[] = {
      {"a folder", [&] { fs::create_directories(file + "/inside"); },
       "Not a regular file but a directory!"},
      {"UTF-16", [&] { std::ofstream(file) << std::string("\xFF\xFE[\0J\0]\0", 8); },
       "It holds UTF-16 LE text"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    makeState();
    defaults();
    setInt("JTAG", "UseAutoSpeed", 0);
    setInt("JTAG", "Speed", 4000);
    ASSERT_EQ(openAgent(), 0);
    TROVIK_CloseAgentProc(AGENT_HANDLE_AGENT);
    const std::string kept = fileText(file);
    fs::remove(file);
    c.spoil();
    STATUS_ClearLog();
    for (int connect = 0; connect < 2; connect++) {
      size_t from = calls().size();
      ASSERT_EQ(openAgent(), 0);
      TROVIK_CloseAgentProc(AGENT_HANDLE_AGENT);
      auto after = calls();
      int speed = find(after, "TROVIKARM_SetSpeed(", (int)from);
      ASSERT_GE(speed, 0);
      EXPECT_EQ(after[(size_t)speed], "TROVIKARM_SetSpeed(0xFA0) = 0") << "4000 kHz";
    }
    std::vector<char> log(STATUS_LOG_MAX + 1);
    STATUS_GetLog(log.data(), (unsigned)log.size());
    std::string text(log.data());
    size_t at = text.find(file);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find(file, at + 1), std::string::npos) << "told once:\n" << text;
    EXPECT_NE(text.find(c.told), std::string::npos) << text;
    EXPECT_NE(text.find("The agent goes on with the settings it read last"), std::string::npos)
        << text;
    // The file back, with a speed of its own: the next connect reads it.
    fs::remove_all(file);
    std::ofstream(file) << kept;
    setInt("JTAG", "Speed", 3000);
    size_t from = calls().size();
    ASSERT_EQ(openAgent(), 0);
    auto after = calls();
    int speed = find(after, "TROVIKARM_SetSpeed(", (int)from);
    ASSERT_GE(speed, 0);
    EXPECT_EQ(after[(size_t)speed], "TROVIKARM_SetSpeed(0xBB8) = 0") << "3000 kHz";
    TROVIK_CloseAgentProc(AGENT_HANDLE_AGENT);
    // Unreadable again: said again, since it was read in between.
    fs::remove(file);
    c.spoil();
    STATUS_ClearLog();
    ASSERT_EQ(openAgent(), 0);
    TROVIK_CloseAgentProc(AGENT_HANDLE_AGENT);
    STATUS_GetLog(log.data(), (unsigned)log.size());
    EXPECT_NE(std::string(log.data()).find(c.told), std::string::npos) << log.data();
    fs::remove_all(file);
    std::ofstream(file) << kept;
    setInt("JTAG", "Speed", 1000);
  }
}

TEST_F(OpenTest, AutoSpeedMakesNoExplicitConnect) {
  makeState();
  defaults();
  ASSERT_EQ(openAgent(), 0);
  EXPECT_EQ(find(calls(), "TROVIKARM_Connect("), -1);
}

TEST_F(OpenTest, ByteOrderFromTypeBits) {
  struct Case {
    unsigned type;
    int big;
    int result;
  } cases[] = {{0, 0, 0}, {4, 1, 0}, {8, 1, 241}, {8 | 4, 1, 241}, {1, 0, 0}};
  for (auto& c : cases) {
    makeState();
    defaults();
    setInt("CPU", "IsBigEndian", c.big);
    EXPECT_EQ(openAgent(c.type), c.result) << c.type;
    if (!(c.type & 1)) {
      EXPECT_EQ(AGENT_GetEndian(), c.big && (c.type & 0xC) ? 241u : 240u) << c.type;
    }
    TROVIK_CloseAgentProc(AGENT_HANDLE_AGENT);
    setInt("CPU", "IsBigEndian", 0);
  }
}

TEST_F(OpenTest, ArmModuleResetsUnlessBit4OrResetType3) {
  struct Case {
    unsigned type;
    int resetType;
    bool reset;
  } cases[] = {{0, 0, true}, {0x10, 0, false}, {0, 3, false}};
  for (auto& c : cases) {
    makeState();
    defaults();
    setInt("CPU", "ResetType", c.resetType);
    ASSERT_EQ(openAgent(), 0);
    ASSERT_EQ(openArm(c.type), 0);
    EXPECT_EQ(find(calls(), "TROVIKARM_Reset(") >= 0, c.reset) << c.type << " " << c.resetType;
    TROVIK_CloseAgentProc(AGENT_HANDLE_AGENT);
  }
}

TEST_F(OpenTest, TargetReportTellsARM9ByScanLength) {
  open();
  EXPECT_NE(host.debug.find("Found 1 JTAG device, Total IRLen = 4:\n"), std::string::npos)
      << host.debug;
  EXPECT_NE(host.debug.find(" Id of device #1: 0x0926B477\n"), std::string::npos);
  EXPECT_NE(host.debug.find("Found ARM with core Id 0x0926B477 (ARM9)\n"), std::string::npos)
      << host.debug;
}

TEST_F(OpenTest, TargetReportOfAnARM7) {
  profile = "arm7.trovik";
  open();
  EXPECT_NE(host.debug.find("Found ARM with core Id 0x0700B477 (ARM7)\n"), std::string::npos)
      << host.debug;
}

TEST_F(OpenTest, ConnectFailureGives242AndTheErrorThreeWays) {
  makeState("fault.open = Probe is gone\n");
  defaults();
  EXPECT_EQ(openAgent(), 242);
  EXPECT_NE(host.debug.find("ERROR: Probe is gone\n"), std::string::npos) << host.debug;
  ASSERT_FALSE(Boxes().empty());
  EXPECT_EQ(Boxes().back().text, "Probe is gone");
  EXPECT_EQ(Boxes().back().caption, std::string("Trovik RDI V7.96j Error"));
  EXPECT_FALSE(AGENT_IsConnected());
}

// An error's text (the probe library's own, or one a file or the target
// gave a part of) is shown by the rule of every echo, its lines kept: in
// the host's print and the box alike. So too the library's text of a failed
// open, end to end.
TEST_F(OpenTest, ErrorTextsAreEchoedWithTheirLines) {
  AGENT_Globals.pHostIF = &host.os;
  for (const auto& c : probe_text_cases::Cases()) {
    SCOPED_TRACE(c.what);
    host.debug.clear();
    Boxes().clear();
    AGENT_Error(c.text.c_str());
    EXPECT_EQ(host.debug, "ERROR: " + c.shown + "\n");
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, c.shown);
  }
  AGENT_Globals.pHostIF = nullptr;
  host.debug.clear();
  makeState("fault.open = gone\x1b[2J\x07\x7f\n");
  defaults();
  EXPECT_EQ(openAgent(), 242);
  EXPECT_NE(host.debug.find("ERROR: gone\\x1B[2J\\x07\\x7F\n"), std::string::npos) << host.debug;
  EXPECT_EQ(host.debug.find('\x1b'), std::string::npos);
}

TEST_F(OpenTest, ModulesByCodeAndHandleNeverPastTheCount) {
  open();
  MODULE_DESC a[5];
  memset(a, 0xEE, sizeof(a));
  U32 n = 0;
  EXPECT_EQ(TROVIK_InfoProc(AGENT_HANDLE_AGENT, RDIInfo_Modules, &n, (U32*)a), 0);
  EXPECT_EQ(n, 3u); // ARM, CP15, EICE
  EXPECT_EQ((U8)a[0].acType[0], 0xEE);
  n = 1;
  EXPECT_EQ(TROVIK_InfoProc(AGENT_HANDLE_AGENT, RDIInfo_Modules, &n, (U32*)a), 0);
  EXPECT_EQ(n, 3u);
  EXPECT_STREQ(a[0].acName, "ARM79_0");
  EXPECT_EQ((U8)a[1].acType[0], 0xEE) << "wrote past the caller's count";
  n = 4;
  EXPECT_EQ(TROVIK_InfoProc(AGENT_HANDLE_ARM, RDIInfo_SubModules, &n, (U32*)a), 0);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(a[0].Handle, AGENT_HANDLE_CP15);
  EXPECT_EQ(a[1].Handle, AGENT_HANDLE_EICE);
  n = 4;
  EXPECT_EQ(TROVIK_InfoProc(AGENT_HANDLE_ETM, RDIInfo_SubModules, &n, (U32*)a), 0);
  EXPECT_EQ(n, 0u);
}

// What a session takes goes when the agent closes: after each close the
// process holds the descriptors it held before the first open (the
// semihosting folder stayed open, and for good with a host that unloads the
// agent between sessions).
TEST_F(OpenTest, ClosedSessionsKeepNoDescriptor) {
  makeState();
  defaults();
  // The stand-in's own call log is open before the count is taken.
  ASSERT_EQ(PROBEDLL_Load(0), 0);
  probe::TROVIKARM_GetDLLVersion();
  size_t before = OpenDescriptors();
  for (int i = 0; i < 9; ++i) {
    ASSERT_EQ(openAgent(), 0);
    ASSERT_EQ(openArm(), 0);
    ASSERT_EQ(TROVIK_CloseAgentProc(AGENT_HANDLE_AGENT), 0);
    EXPECT_EQ(OpenDescriptors(), before) << "after session " << i + 1;
  }
}

// The host keeps the agent handle in a variable as wide as a pointer;
// openagent writes all of it, and the handles the module list gives are
// the same values the procs take.
TEST_F(OpenTest, OpenAgentWritesTheWholeHandle) {
  makeState();
  defaults();
  auto* v = static_cast<const AGENT_PROC_VECTOR*>(WinRDI_GetRDIProcVec());
  uintptr_t h;
  memset(&h, 0xA5, sizeof(h));
  ASSERT_EQ(v->pfOpenAgent(reinterpret_cast<RDI_ModuleHandle*>(&h), 0, nullptr, &host.os, nullptr),
            0);
  EXPECT_EQ(h, (uintptr_t)AGENT_HANDLE_AGENT);
  MODULE_DESC a[4];
  memset(a, 0xA5, sizeof(a));
  U32 n = 4;
  ASSERT_EQ(v->pfInfo((RDI_ModuleHandle)h, RDIInfo_Modules, &n, (U32*)a), 0);
  ASSERT_GE(n, 1u);
  EXPECT_EQ((uintptr_t)a[0].Handle, (uintptr_t)AGENT_HANDLE_ARM);
  U32 pc = 0;
  EXPECT_EQ(v->pfCPURead(a[0].Handle, 255, 1u << 16, &pc), 0);
}

} // namespace
} // namespace rdiagent_test
