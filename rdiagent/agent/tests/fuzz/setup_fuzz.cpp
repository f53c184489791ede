// libFuzzer targets over setup files (CMake targets rdiagent_setup_fuzzer
// and rdiagent_setup_probe_fuzzer): the input is a setup file, run through
// MACRO_RunSetupFile as the agent runs it after opening the core. The first
// has no probe library (every probe call answers 0); the second, built with
// SETUP_FUZZ_PROBE, has the stand-in's ARM9 behind the agent's connection,
// found as the agent finds it, through "InstallPath" in a scratch registry.
//
// Beyond crashes it checks how a run ends. The harness puts a statement of
// its own behind the input that sets MACRO_VAR to a mark (the input's hash,
// which no input can name): the mark is set exactly when no lexer error
// stopped the file, and a lexer error is the last box shown. Every box is an
// error box of the agent's bounded size naming a line within the file.
//
// A NUL byte stays in the file, as the agent reads it whole: wherever it
// stands it is a lexer error of its own, so a file holding one never runs to
// its end, and the box about it names the first NUL's line and exact column
// (counted from the last CR or LF before it; CR LF, LF and CR alone each
// end one line, as the lexer counts). An input with more
// than a few DisableMMU() statements is skipped: each may wait 250 ms for a
// core that never stops, and such a file says nothing new.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agent.h"
#include "console/console.h"
#include "ini.h"

#ifdef SETUP_FUZZ_PROBE
extern "C" const char* __lsan_default_suppressions() {
  // The CPU emulator inside the stand-in keeps blocks it never frees (a
  // page written to while code of it was translated gets a bitmap that is
  // never given back); the leak check is about the agent's code.
  return "leak:libunicorn.so\n";
}
#endif

namespace {

struct Box {
  std::string text, caption;
};
std::vector<Box> g_Boxes;

int RecordBox(void*, const char* sText, const char* sCaption, U32 Style) {
  // Without a probe library the binding says so at a call; not the file's.
  if (sText && strncmp(sText, "Target DLL ", 11) == 0)
    return SYS_MessageBoxGetDefaultAnswer(Style);
  g_Boxes.push_back({sText ? sText : "", sCaption ? sCaption : ""});
  return SYS_MessageBoxGetDefaultAnswer(Style);
}

void NoSleep(U32) {}

std::string g_Root, g_SetupFile, g_StateDir;

void Fail(const char* sWhat, const std::string& sDetail) {
  fprintf(stderr, "setup fuzzer: %s\n%s\n", sWhat, sDetail.c_str());
  abort();
}

void WriteText(const std::string& Path, const std::string& Text) {
  FILE* f = fopen(Path.c_str(), "wb");
  if (f == nullptr || fwrite(Text.data(), 1, Text.size(), f) != Text.size())
    Fail("cannot write", Path);
  fclose(f);
}

#ifdef SETUP_FUZZ_PROBE
std::string ReadText(const std::string& Path) {
  std::string s;
  FILE* f = fopen(Path.c_str(), "rb");
  if (f == nullptr)
    Fail("cannot read", Path);
  char ac[4096];
  size_t n;
  while ((n = fread(ac, 1, sizeof(ac), f)) > 0)
    s.append(ac, n);
  fclose(f);
  return s;
}
#endif

void Init() {
  const char* sTmp = getenv("TMPDIR");
  std::string Template = std::string(sTmp && *sTmp ? sTmp : "/tmp") + "/setup-fuzz-XXXXXX";
  if (mkdtemp(Template.data()) == nullptr)
    Fail("cannot make a scratch folder", Template);
  g_Root = Template;
  SYS_REG_SetRootFile(SYS_HKEY_CURRENT_USER, (g_Root + "/HKCU.reg").c_str());
  SYS_REG_SetRootFile(SYS_HKEY_LOCAL_MACHINE, (g_Root + "/HKLM.reg").c_str());
  setenv("XDG_CONFIG_HOME", g_Root.c_str(), 1);
  SYS_MessageBoxSetHook(RecordBox, nullptr);
  MACRO_SetSleepFunc(NoSleep);
  AGENT_ResetState();
  SETTINGS_Load();
#ifdef SETUP_FUZZ_PROBE
  SYS_HKEY k = SYS_REG_CreateKey(SYS_HKEY_CURRENT_USER, "Software\\Kelvane\\Trovik");
  std::string Folder = std::string(SIM_TROVIK_FULL_DIR) + "/";
  SYS_REG_SetValue(k, "InstallPath", SYS_REG_SZ, Folder.c_str(), (U32)Folder.size() + 1);
  SYS_REG_CloseKey(k);
  g_StateDir = g_Root + "/state";
  mkdir(g_StateDir.c_str(), 0700);
  WriteText(g_StateDir + "/arm9.trovik",
            ReadText(std::string(SIM_TROVIK_PROFILE_DIR) + "/arm9.trovik"));
  setenv("TROVIK_SIM_DIR", g_StateDir.c_str(), 1);
  const char* sError = AGENT_Connect();
  if (sError)
    Fail("the stand-in does not connect", sError);
  probe::TROVIKARM_Halt();
#endif
  g_SetupFile = g_Root + "/fuzz.setup";
  SETTINGS_Loaded.UseSetupFile = 1;
  UTIL_CopyString(SETTINGS_Loaded.acSetupFile, g_SetupFile.c_str(),
                  sizeof(SETTINGS_Loaded.acSetupFile));
}

// The lines ended before `End`: CR LF, LF and CR alone each end one.
int LineEnds(const std::string& s, size_t End) {
  int n = 0;
  for (size_t i = 0; i < End; i++)
    n += s[i] == '\r' || (s[i] == '\n' && (i == 0 || s[i - 1] != '\r'));
  return n;
}

U32 Hash(const std::string& s) {
  U32 h = 2166136261u;
  for (unsigned char c : s)
    h = (h ^ c) * 16777619u;
  return h;
}

size_t CountNoCase(const std::string& s, const char* sWord) {
  size_t n = 0, Len = strlen(sWord);
  for (size_t i = 0; i + Len <= s.size(); ++i)
    if (strncasecmp(s.c_str() + i, sWord, Len) == 0)
      n++;
  return n;
}

// The lexer's own errors, which stop the file.
bool IsLexerError(const std::string& Message) {
  static const char* const as[] = {"No identifier",
                                   "Unknown identifier",
                                   "Expected '",
                                   "Expected an integer value",
                                   "Integer value does not fit in 32 bits",
                                   "Expected a hexadecimal digit",
                                   "Nested comments not allowed",
                                   "Unexpected end-of-file in comment",
                                   "Unexpected NUL byte"};
  for (const char* s : as)
    if (Message.rfind(s, 0) == 0)
      return true;
  return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t Size) {
  static bool Ready = (Init(), true);
  (void)Ready;
  std::string Text(reinterpret_cast<const char*>(pData), Size);
  if (CountNoCase(Text, "disablemmu") > 4)
    return -1;
  U32 Mark = Hash(Text);
  char acTail[64];
  snprintf(acTail, sizeof(acTail), "\nVarAND(0); VarOR(%u);\n", (unsigned)Mark);
  std::string File = Text + acTail;
  WriteText(g_SetupFile, File);
  g_Boxes.clear();
  MACRO_VAR = ~Mark;
  MACRO_RunSetupFile();

  const int Lines = 1 + LineEnds(File, File.size());
  // Where the first NUL byte stands, one-based.
  size_t Nul = Text.find('\0');
  int NulLine = 0, NulColumn = 0;
  if (Nul != std::string::npos) {
    size_t LineStart = Text.find_last_of("\r\n", Nul);
    LineStart = LineStart == std::string::npos ? 0 : LineStart + 1;
    NulLine = 1 + LineEnds(Text, Nul);
    NulColumn = 1 + (int)(Nul - LineStart);
  }
  int Fatal = -1;
  for (size_t i = 0; i < g_Boxes.size(); ++i) {
    const Box& b = g_Boxes[i];
    if (b.text.size() >= 2 * CONSOLE_ECHO_SIZE + 500)
      Fail("a box longer than its buffer", b.text);
    if (b.caption.size() < 6 || b.caption.compare(b.caption.size() - 6, 6, " Error") != 0)
      Fail("a box that is no error box", b.caption);
    std::string Head = "Error in file " + g_SetupFile + ", line ";
    if (b.text.rfind(Head, 0) != 0)
      Fail("a box without its place", b.text);
    int Line = 0, Column = 0, Used = 0;
    if (sscanf(b.text.c_str() + Head.size(), "%d, column %d:\n%n", &Line, &Column, &Used) != 2 ||
        Used == 0)
      Fail("a box whose place cannot be read", b.text);
    if (Line < 1 || Line > Lines || Column < 1)
      Fail("a box naming a place outside the file", b.text);
    if (Fatal >= 0)
      Fail("a box after the error that stopped the file", b.text);
    if (b.text.compare(Head.size() + (size_t)Used, 19, "Unexpected NUL byte") == 0 &&
        (Line != NulLine || Column != NulColumn))
      Fail("a NUL byte's box names another place than the first NUL's",
           b.text + "\n(the first NUL is at line " + std::to_string(NulLine) + ", column " +
               std::to_string(NulColumn) + ")");
    if (IsLexerError(b.text.substr(Head.size() + (size_t)Used)))
      Fatal = (int)i;
  }
  bool Finished = MACRO_VAR == Mark;
  if (Finished && Nul != std::string::npos)
    Fail("the file ran to its end over a NUL byte", File);
  if (Finished == (Fatal >= 0))
    Fail(Finished ? "the file ran to its end after a lexer error"
                  : "the file stopped without a lexer error",
         File);
#ifdef SETUP_FUZZ_PROBE
  // The stand-in's call log grows with every call; keep it small.
  static unsigned Runs;
  if (++Runs % 256 == 0)
    truncate((g_StateDir + "/calls.log").c_str(), 0);
#endif
  return 0;
}
