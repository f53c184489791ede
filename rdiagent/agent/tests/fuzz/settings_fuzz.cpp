// libFuzzer target (CMake target rdiagent_settings_fuzzer, binary
// settings_fuzzer): the agent's settings file as a user's hand or another
// version may have left it, loaded by SETTINGS_Load and then used by
// MACRO_RunSetupFile, as the agent does after opening the core.
//
// Input: a flag byte, then the settings file's text. With flag bit 0 the
// harness puts its own [INIT] section before the text, naming its setup
// file "fuzz.setup" with UseSetupFile = 1. That file, which sets MACRO_VAR
// to a mark, is written in the folder the binary runs in (scripts/fuzz gives
// each target a folder of its own) and removed at the end, so a relative
// name in the settings reaches it.
//
// Checked on every input:
//   - a key whose line the load could not take whole keeps its default, and
//     no text read holds a line end;
//   - a file the engine does not read (past its 30,000 bytes, or of another
//     encoding than ASCII or UTF-8) leaves the settings read last;
//   - the setup file runs (the mark is set, no box) when the file gives
//     UseSetupFile and a name of it whole; a name not read whole runs nothing
//     and says so in one box; UseSetupFile 0 runs nothing and shows nothing;
//   - with the harness's [INIT] section in a file that fits, the setup file
//     always runs.
// With RDIAGENT_FUZZ_WRITE_SEEDS=<folder> the binary writes its seeds there
// (among them files at and past the bound) and ends.
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "agent.h"
#include "ini.h"
#include "parse/parse.h"

namespace {

constexpr U32 kMark = 0x5E771465u;
constexpr size_t kFileBound = INI_IMAGE_SIZE;
const char kSetupName[] = "fuzz.setup";
const char kHead[] = "[INIT]\r\nUseSetupFile = 1\r\nSetupFile=\"fuzz.setup\"\r\n";

struct Key {
  const char* sName;
  size_t Offset;
  size_t Size; // 0 for an integer
};

#define KEY_I(Field)                                                                               \
  { #Field, offsetof(AGENT_SETTINGS, Field), 0 }
#define KEY_S(Name, Field)                                                                         \
  { Name, offsetof(AGENT_SETTINGS, Field), sizeof(AGENT_SETTINGS::Field) }
const Key kKeys[] = {
    KEY_I(ConnectIP),
    KEY_I(USBPort),
    KEY_I(ConnectMode),
    KEY_I(UseSerialNo),
    KEY_I(USBSerialNo),
    KEY_S("HostName", acHostName),
    KEY_S("ConfigFile", acConfigFile),
    KEY_I(UseSetupFile),
    KEY_I(SetupAfterEveryReset),
    KEY_S("SetupFile", acSetupFile),
    KEY_I(Speed),
    KEY_I(UseAutoSpeed),
    KEY_I(UseAdaptive),
    KEY_I(MultipleTargets),
    KEY_I(Position),
    KEY_I(IRLen),
    KEY_I(ResetType),
    KEY_I(ResetDelay),
    KEY_I(IsBigEndian),
    KEY_I(TrovikARM_Enable),
    KEY_S("TrovikARM_LogFile", acTrovikARM_LogFile),
    KEY_I(TrovikRDI_Enable),
    KEY_S("TrovikRDI_LogFile", acTrovikRDI_LogFile),
};

std::vector<std::string> g_Boxes;
std::string g_SettingsPath;
struct stat g_Setup;
std::string g_Root;

void RemoveFiles() {
  remove(kSetupName);
  if (!g_Root.empty())
    system(("rm -rf '" + g_Root + "'").c_str());
}

// 1 when sPath names the harness's setup file, however it is spelt.
bool IsSetupFile(const char* sPath) {
  struct stat st;
  return stat(sPath, &st) == 0 && st.st_dev == g_Setup.st_dev && st.st_ino == g_Setup.st_ino;
}

int RecordBox(void*, const char* sText, const char*, U32 Style) {
  // Without a probe library the binding says so at a call; not the file's.
  if (sText && strncmp(sText, "Target DLL ", 11) == 0)
    return SYS_MessageBoxGetDefaultAnswer(Style);
  g_Boxes.push_back(sText ? sText : "");
  return SYS_MessageBoxGetDefaultAnswer(Style);
}

void NoSleep(U32) {}

[[noreturn]] void Fail(const char* sWhat, const std::string& sDetail) {
  fprintf(stderr, "settings fuzzer: %s\n%s\n", sWhat, sDetail.c_str());
  abort();
}

void WriteText(const std::string& Path, const std::string& Text) {
  FILE* f = fopen(Path.c_str(), "wb");
  if (f == nullptr || fwrite(Text.data(), 1, Text.size(), f) != Text.size())
    Fail("cannot write", Path);
  fclose(f);
}

bool SameField(const Key& k, const AGENT_SETTINGS& a, const AGENT_SETTINGS& b) {
  const char* pa = (const char*)&a + k.Offset;
  const char* pb = (const char*)&b + k.Offset;
  return k.Size ? strcmp(pa, pb) == 0 : *(const int*)pa == *(const int*)pb;
}

std::string Describe(const Key& k, const AGENT_SETTINGS& s) {
  const char* p = (const char*)&s + k.Offset;
  return std::string(k.sName) + " = " +
         (k.Size ? "\"" + std::string(p) + "\"" : std::to_string(*(const int*)p));
}

std::string Encode(bool WithHead, const std::string& Text) {
  return std::string(1, WithHead ? '\1' : '\0') + Text;
}

// Text of exactly Size bytes: Head, then comment lines.
std::string FillTo(std::string Text, size_t Size) {
  while (Text.size() < Size) {
    size_t n = Size - Text.size();
    if (n >= 80)
      Text += ";" + std::string(76, 'f') + "\r\n";
    else
      Text += n == 1 ? std::string(" ") : std::string(n - 2, ';') + "\r\n";
  }
  return Text;
}

void WriteSeeds(const char* sDir) {
  const std::string General =
      "[GENERAL]\r\nConnectIP = 0\r\nUSBPort = 0\r\nConnectMode = 1\r\nHostName=\"probe\"\r\n"
      "[INIT]\r\nUseSetupFile = 1\r\nSetupAfterEveryReset = 0\r\nSetupFile=\"fuzz.setup\"\r\n"
      "[JTAG]\r\nSpeed = 4000\r\nUseAutoSpeed = 0\r\n[CPU]\r\nResetType = 2\r\n"
      "[LOG]\r\nTrovikRDI_Enable = 0\r\nTrovikRDI_LogFile=\"rdi.log\"\r\n";
  const size_t HeadSize = sizeof(kHead) - 1;
  std::vector<std::pair<std::string, std::string>> Seeds = {
      {"general", Encode(false, General)},
      {"with_head", Encode(true, "[JTAG]\r\nSpeed = 12000\r\n")},
      // The name lost its closing quote: the next key's line is no part of it.
      {"name_across_lines",
       Encode(false,
              "[INIT]\nUseSetupFile = 1\nSetupFile=\"fuzz.setup\nSetupAfterEveryReset = 1\n\"\n")},
      {"name_across_crlf",
       Encode(false, "[INIT]\r\nUseSetupFile=1\r\nSetupFile=\"fuzz.\r\nsetup\"\r\n")},
      {"name_too_long", Encode(false, "[INIT]\r\nUseSetupFile = 1\r\nSetupFile=\"" +
                                          std::string(300, 'n') + "\"\r\n")},
      {"name_fills_field", Encode(false, "[INIT]\r\nUseSetupFile = 1\r\nSetupFile=\"./" +
                                             std::string(247, '/') + "fuzz.setup\"\r\n")},
      {"name_one_past", Encode(false, "[INIT]\r\nUseSetupFile = 1\r\nSetupFile=\"./" +
                                          std::string(248, '/') + "fuzz.setup\"\r\n")},
      {"name_with_nul",
       Encode(false, std::string("[INIT]\r\nUseSetupFile = 1\r\nSetupFile=\"fuzz") +
                         std::string(1, '\0') + ".setup\"\r\n")},
      {"use_not_whole",
       Encode(false, "[INIT]\r\nUseSetupFile = x1\r\nSetupFile=\"fuzz.setup\"\r\n")},
      {"use_zero", Encode(false, "[INIT]\r\nUseSetupFile = 0\r\nSetupFile=\"fuzz.setup\"\r\n")},
      {"no_file", Encode(false, "[INIT]\r\nUseSetupFile = 1\r\nSetupFile=\"missing.setup\"\r\n")},
      // At the engine's bound and one byte past it, with and without the
      // harness's section.
      {"full", Encode(false, FillTo(General, kFileBound))},
      {"full_past", Encode(false, FillTo(General, kFileBound + 1))},
      {"full_with_head", Encode(true, FillTo("[LOG]\r\n", kFileBound - HeadSize))},
      {"full_with_head_past", Encode(true, FillTo("[LOG]\r\n", kFileBound - HeadSize + 1))},
      {"full_name_at_end",
       Encode(false, FillTo("[LOG]\r\n", kFileBound - 56) +
                         "[INIT]\r\nUseSetupFile = 1\r\nSetupFile=\"fuzz.setup\"\r\n" +
                         "\r\n\r\n\r\n")},
  };
  for (auto& [Name, Data] : Seeds)
    WriteText(std::string(sDir) + "/" + Name, Data);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* s = getenv("RDIAGENT_FUZZ_WRITE_SEEDS")) {
    WriteSeeds(s);
    exit(0);
  }
  const char* sTmp = getenv("TMPDIR");
  g_Root = std::string(sTmp && *sTmp == '/' ? sTmp : "/tmp") + "/settings-fuzz-XXXXXX";
  if (mkdtemp(g_Root.data()) == nullptr)
    Fail("cannot make a scratch folder", g_Root);
  SYS_REG_SetRootFile(SYS_HKEY_CURRENT_USER, (g_Root + "/HKCU.reg").c_str());
  SYS_REG_SetRootFile(SYS_HKEY_LOCAL_MACHINE, (g_Root + "/HKLM.reg").c_str());
  setenv("XDG_CONFIG_HOME", g_Root.c_str(), 1);
  char acDir[SYS_MAX_PATH], acPath[SYS_MAX_PATH];
  if (SYS_GetAppDataDir(acDir, sizeof(acDir)) != 0)
    Fail("no folder for the settings", g_Root);
  mkdir(acDir, 0700);
  SYS_PATH_Combine(acDir, "TrovikRDISettings.ini", acPath, sizeof(acPath));
  g_SettingsPath = acPath;
  char acSetup[64];
  snprintf(acSetup, sizeof(acSetup), "VarAND(0); VarOR(%u);\n", (unsigned)kMark);
  WriteText(kSetupName, acSetup);
  if (stat(kSetupName, &g_Setup) != 0)
    Fail("cannot find", kSetupName);
  atexit(RemoveFiles);
  SYS_MessageBoxSetHook(RecordBox, nullptr);
  MACRO_SetSleepFunc(NoSleep);
  AGENT_ResetState();
  // The settings read last before the first run: the defaults of no file.
  SETTINGS_Load();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t Size) {
  if (Size < 1)
    return -1;
  bool WithHead = pData[0] & 1;
  std::string Text = (WithHead ? std::string(kHead) : std::string()) +
                     std::string((const char*)pData + 1, Size - 1);
  WriteText(g_SettingsPath, Text);
  // A file the engine does not read (past its bound, of another encoding)
  // leaves the settings read last.
  const AGENT_SETTINGS Last = SETTINGS_Loaded;
  const bool IsRead = Text.size() <= kFileBound &&
                      PARSE_CheckText(Text.data(), (int)Text.size()) == nullptr;
  // Unbound and bound again, so the load reads this run's file.
  INI_SetFile("", nullptr);
  SETTINGS_Load();

  AGENT_SETTINGS Defaults;
  SETTINGS_SetDefaults(&Defaults);
  const AGENT_SETTINGS& s = SETTINGS_Loaded;
  char acError[300];
  for (const Key& k : kKeys) {
    bool IsNotWhole = SETTINGS_GetReadError(k.sName, acError, sizeof(acError)) != 0;
    if (IsNotWhole && !SameField(k, s, Defaults))
      Fail("a key not read whole does not keep its default", Describe(k, s));
    if (k.Size) {
      const char* p = (const char*)&s + k.Offset;
      if (strnlen(p, k.Size) == k.Size || strpbrk(p, "\r\n") != nullptr)
        Fail("a text read is not one line of its field", Describe(k, s));
    }
    if (!IsRead && !SameField(k, s, Last))
      Fail("a file not read changed a setting read last", Describe(k, s));
  }
  bool IsNameNotWhole = SETTINGS_GetReadError("SetupFile", acError, sizeof(acError)) != 0;
  if (WithHead && IsRead &&
      (s.UseSetupFile != 1 || strcmp(s.acSetupFile, kSetupName) != 0 || IsNameNotWhole))
    Fail("the harness's section was not read whole", Describe(kKeys[9], s));

  // What the load itself showed is not the setup file's.
  g_Boxes.clear();
  MACRO_VAR = ~kMark;
  MACRO_RunSetupFile();
  bool HasRun = MACRO_VAR == kMark;
  if (!s.UseSetupFile) {
    if (HasRun || !g_Boxes.empty())
      Fail("a setup file not to be used ran or said something", g_Boxes.empty() ? "" : g_Boxes[0]);
  } else if (IsNameNotWhole) {
    if (HasRun || g_Boxes.size() != 1 ||
        g_Boxes[0].rfind("The setup file is not run: its name could not be read.", 0) != 0)
      Fail("a name not read whole did not stop the setup file with one box",
           g_Boxes.empty() ? "(no box)" : g_Boxes[0]);
  } else if (IsSetupFile(s.acSetupFile)) {
    if (!HasRun || !g_Boxes.empty())
      Fail("the setup file named whole did not run", g_Boxes.empty() ? "" : g_Boxes[0]);
  }
  return 0;
}
