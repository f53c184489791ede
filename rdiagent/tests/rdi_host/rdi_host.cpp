// rdi_host: an RDI debugger of our own, as a semihosting runner.
//
//   rdi_host [--agent LIB] [--stdin FILE] [--scenario N]... [--toolconf LIB] [--report]
//            firmware.elf args...
//
// Loads the agent library (default: libTrovikRDI.so beside this program's
// build, or LIB) at run time and drives it the way an RDI debugger does:
// the WinRDI_ checks, the agent opened cold, the info calls, the ARM module
// and its sub-modules, the image's segments written (or, in flash, found in
// place), PC and CPSR set, and
// the target run until it stops. The target's console output goes to
// stdout byte for byte, its console input comes from FILE, and the agent's
// debug print goes to stderr. With --scenario the run stops at `tick` of the
// classic test firmware each time it is idle and gives it the next
// scenario number; after the last one the run goes on to the target's exit.
// With --toolconf the host first loads LIB as its own configuration library
// and hands the agent its tree's node "root" (WinRDI_Config, openagent).
// With --report it prints what the agent told it and how points behave
// (rdi_host_report.h) instead of running the target to its exit.
//
// The target's command line is the image's file name and the args, each
// quoted where needed so that the target's start-up code (newlib's, which
// splits at blanks and takes a word in double or single quotes whole) gives
// them back as its argv: an empty word, or one with a blank or a leading
// quote, goes in double quotes, or in single ones when it holds a double
// quote. Such a word holding both quotes cannot be passed, nor a line
// longer than the agent's 1023 characters: a usage error.
//
// Exit status: 0 when the target ended through SYS_EXIT, 2 for a usage
// error, 3 when the agent could not be loaded or opened, 4 for any other
// failed call (the call and its result on stderr).
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "agent.h"
#include "elf_image.h"
#include "rdi_host_report.h"
#include "winrdi.h"

namespace {

struct Host {
  FILE* input = nullptr;
  HOST_OS_INTERFACE os{};
};

void DbgPrint(void*, const char* sFormat, va_list Args) {
  vfprintf(stderr, sFormat, Args);
  fflush(stderr);
}
void WriteC(void*, int c) {
  fputc(c, stdout);
  fflush(stdout);
}
int ReadC(void* p) {
  FILE* f = static_cast<Host*>(p)->input;
  return f ? fgetc(f) : -1;
}
int Write(void*, const char* pBuffer, int NumBytes) {
  int n = (int)fwrite(pBuffer, 1, (size_t)NumBytes, stdout);
  fflush(stdout);
  return n;
}
char* GetS(void* p, char* pBuffer, int Size) {
  FILE* f = static_cast<Host*>(p)->input;
  if (f == nullptr || fgets(pBuffer, Size, f) == nullptr) {
    if (Size > 0)
      pBuffer[0] = 0;
  }
  return pBuffer;
}

int Yield(void*) { return 0; }

[[noreturn]] void Fail(const char* sCall, int r) {
  fprintf(stderr, "rdi_host: %s returned %d\n", sCall, r);
  exit(4);
}
void Check(const char* sCall, int r) {
  if (r != 0)
    Fail(sCall, r);
}

template <class F> F Sym(void* h, const char* sName) {
  void* p = dlsym(h, sName);
  if (p == nullptr) {
    fprintf(stderr, "rdi_host: %s missing in the agent\n", sName);
    exit(3);
  }
  return reinterpret_cast<F>(p);
}

// Appends one word of the target's command line; false when it cannot be
// quoted for the target.
bool AppendWord(std::string& line, const std::string& word) {
  if (!line.empty())
    line += ' ';
  bool plain = !word.empty() && word.find(' ') == std::string::npos && word[0] != '"' &&
               word[0] != '\'';
  if (plain) {
    line += word;
    return true;
  }
  char quote = word.find('"') == std::string::npos ? '"' : '\'';
  if (word.find(quote) != std::string::npos)
    return false;
  line += quote + word + quote;
  return true;
}

int Usage() {
  fprintf(stderr,
          "usage: rdi_host [--agent LIB] [--stdin FILE] [--scenario N]... [--toolconf LIB] "
          "[--report] firmware.elf args...\n");
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  std::string agentPath = "libTrovikRDI.so";
  const char* sInput = nullptr;
  std::vector<U32> scenarios;
  const char* sToolConf = nullptr;
  bool report = false;
  int i = 1;
  for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
    if (strcmp(argv[i], "--report") == 0) {
      report = true;
      continue;
    }
    if (i + 1 >= argc)
      return Usage();
    if (strcmp(argv[i], "--agent") == 0)
      agentPath = argv[++i];
    else if (strcmp(argv[i], "--stdin") == 0)
      sInput = argv[++i];
    else if (strcmp(argv[i], "--scenario") == 0)
      scenarios.push_back((U32)strtoul(argv[++i], nullptr, 0));
    else if (strcmp(argv[i], "--toolconf") == 0)
      sToolConf = argv[++i];
    else
      return Usage();
  }
  if (i >= argc)
    return Usage();
  const char* sImage = argv[i];
  std::string cmdLine;
  for (int k = i; k < argc; ++k) {
    const char* s = k == i ? strrchr(argv[k], '/') : nullptr;
    if (!AppendWord(cmdLine, s ? s + 1 : argv[k])) {
      fprintf(stderr, "rdi_host: the argument \"%s\" needs quotes and holds both kinds: "
                      "the target cannot be given it\n", argv[k]);
      return 2;
    }
  }
  if (cmdLine.size() >= AGENT_CMDLINE_SIZE) {
    fprintf(stderr, "rdi_host: the command line is longer than %d characters\n",
            AGENT_CMDLINE_SIZE - 1);
    return 2;
  }

  sim::ElfImage image;
  std::string error;
  if (!image.load(sImage, error)) {
    fprintf(stderr, "rdi_host: %s: %s\n", sImage, error.c_str());
    return 2;
  }
  Host host;
  if (sInput && (host.input = fopen(sInput, "rb")) == nullptr) {
    fprintf(stderr, "rdi_host: cannot open %s\n", sInput);
    return 2;
  }
  host.os.pfDbgPrint = DbgPrint;
  host.os.pfWriteC = WriteC;
  host.os.pfReadC = ReadC;
  host.os.pfWrite = Write;
  host.os.pfGetS = GetS;
  host.os.pHostArg = &host;

  // The host's own configuration library, loaded before the agent as the
  // host would; the agent may only find it, never load it.
  void* hToolConf = nullptr;
  if (sToolConf && (hToolConf = dlopen(sToolConf, RTLD_NOW | RTLD_LOCAL)) == nullptr) {
    fprintf(stderr, "rdi_host: %s\n", dlerror());
    return 2;
  }
  static char acConfigRoot[] = "root";

  void* hLib = dlopen(agentPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (hLib == nullptr) {
    fprintf(stderr, "rdi_host: %s\n", dlerror());
    return 3;
  }
  auto pfValid = Sym<decltype(&WinRDI_Valid_RDI_DLL)>(hLib, "WinRDI_Valid_RDI_DLL");
  auto pfGetVersion = Sym<decltype(&WinRDI_GetVersion)>(hLib, "WinRDI_GetVersion");
  auto pfSetVersion = Sym<decltype(&WinRDI_SetVersion)>(hLib, "WinRDI_SetVersion");
  auto pfDescription =
      Sym<decltype(&WinRDI_Get_DLL_Description)>(hLib, "WinRDI_Get_DLL_Description");
  auto pfRegisterYield =
      Sym<decltype(&WinRDI_Register_Yield_Callback)>(hLib, "WinRDI_Register_Yield_Callback");
  auto pfInfo = Sym<decltype(&WinRDI_Info)>(hLib, "WinRDI_Info");
  auto pfGetProcVec = Sym<decltype(&WinRDI_GetRDIProcVec)>(hLib, "WinRDI_GetRDIProcVec");
  auto pfConfig = Sym<decltype(&WinRDI_Config)>(hLib, "WinRDI_Config");
  if (pfValid() != 1) {
    fprintf(stderr, "rdi_host: not a valid RDI library\n");
    return 3;
  }
  int version = pfGetVersion();
  if (version < 150)
    Fail("WinRDI_GetVersion", version);
  pfSetVersion(151);
  fprintf(stderr, "rdi_host: %s, RDI %d\n", pfDescription(), pfGetVersion());
  pfRegisterYield(Yield, nullptr);
  U32 caps1 = 0, caps2 = 0;
  Check("WinRDI_Info(0x1001)", pfInfo(nullptr, 0x1001, &caps1, &caps2));
  const AGENT_PROC_VECTOR* v = static_cast<const AGENT_PROC_VECTOR*>(pfGetProcVec());
  RDIHOST_SESSION session{};
  session.aCaps[0] = caps1;
  session.aCaps[1] = caps2;
  if (report)
    session.ConfigResult = pfConfig(acConfigRoot, nullptr);

  RDI_ModuleHandle hAgent = 0;
  int r = v->pfOpenAgent(&hAgent, 0, acConfigRoot, &host.os, nullptr);
  if (r != 0) {
    char ac[256] = "";
    v->pfErrMess(ac, sizeof(ac), r);
    fprintf(stderr, "rdi_host: openagent returned %d (%s)\n", r, ac);
    return 3;
  }
  U32 a = 0, b = 0;
  Check("info(Target)", v->pfInfo(hAgent, RDIInfo_Target, &a, &b));
  Check("info(Points)", v->pfInfo(hAgent, RDIInfo_Points, &a, nullptr));
  Check("info(Step)", v->pfInfo(hAgent, RDIInfo_Step, &a, nullptr));
  U32 numModules = 0;
  Check("info(Modules)", v->pfInfo(hAgent, RDIInfo_Modules, &numModules, nullptr));
  MODULE_DESC aModule[4];
  memset(aModule, 0, sizeof(aModule));
  U32 count = 4;
  Check("info(Modules, 4)", v->pfInfo(hAgent, RDIInfo_Modules, &count, (U32*)(void*)aModule));
  const MODULE_DESC* pArm = nullptr;
  for (U32 k = 0; k < count && k < 4; ++k)
    if (aModule[k].Handle == AGENT_HANDLE_ARM)
      pArm = &aModule[k];
  if (pArm == nullptr)
    Fail("info(Modules): no ARM module", (int)count);
  U32 top = 0x00220000;
  Check("info(SetTopMem)", v->pfInfo(hAgent, RDIInfo_SetTopMem, &top, nullptr));
  Check("info(Cmdline)", v->pfInfo(hAgent, RDISet_Cmdline,
                                   (U32*)(void*)const_cast<char*>(cmdLine.c_str()), nullptr));
  U32 on = 1;
  Check("info(SemiHosting_SetState)", v->pfInfo(hAgent, RDISemiHosting_SetState, &on, nullptr));
  U32 catchMask = 0;
  Check("info(Vector_Catch)", v->pfInfo(hAgent, RDIVector_Catch, &catchMask, nullptr));

  // A module without a vector of its own is driven through the agent's.
  const AGENT_PROC_VECTOR* arm = pArm->pRDI ? pArm->pRDI : v;
  RDI_ModuleHandle hArm = pArm->Handle;
  Check("open(ARM)", arm->pfOpen(hArm, 0, nullptr, &host.os, nullptr));
  MODULE_DESC aSub[4];
  U32 numSub = 4;
  Check("info(SubModules)", arm->pfInfo(hArm, RDIInfo_SubModules, &numSub, (U32*)(void*)aSub));
  for (U32 k = 0; k < numSub && k < 4; ++k) {
    if (aSub[k].pRDI == nullptr)
      continue; // the ETM is read through the ARM module's own procs
    // A code-sequence module (APC) answers only its own info codes.
    U32 kind = 0;
    r = aSub[k].pRDI->pfInfo(aSub[k].Handle, RDIInfo_Target, &kind, nullptr);
    if (r != RDIError_UnimplementedMessage)
      Check("submodule info(Target)", r);
    Check("submodule open", aSub[k].pRDI->pfOpen(aSub[k].Handle, 0, nullptr, &host.os, nullptr));
  }
  session.aModule.assign(aModule, aModule + (count < 4 ? count : 4));
  session.aSub.assign(aSub, aSub + (numSub < 4 ? numSub : 4));

  for (const sim::ElfSegment& s : image.segments()) {
    unsigned n = (unsigned)s.bytes.size();
    if (n == 0)
      continue;
    if (arm->pfWrite(hArm, s.bytes.data(), s.physicalAddress, &n, 0) == 0)
      continue;
    // Flash takes no debug writes: there the image must already be in place.
    std::vector<U8> back(s.bytes.size());
    n = (unsigned)back.size();
    Check("read back", arm->pfRead(hArm, s.physicalAddress, back.data(), &n, 0));
    if (back != s.bytes)
      Fail("write: the segment is neither written nor in place", (int)s.physicalAddress);
  }
  U32 pc = 0, cpsr = 0xD3;
  Check("CPUwrite(PC)", arm->pfCPUWrite(hArm, 255, 1u << 16, &pc));
  Check("CPUwrite(CPSR)", arm->pfCPUWrite(hArm, 255, 1u << 17, &cpsr));

  // The host lets go of the agent the way a debugger ends its session.
  auto End = [&] {
    Check("close(ARM)", arm->pfClose(hArm));
    Check("closeagent", v->pfCloseAgent(hAgent));
    pfRegisterYield(nullptr, nullptr);
    dlclose(hLib);
    if (hToolConf)
      dlclose(hToolConf);
    if (host.input)
      fclose(host.input);
    return 0;
  };
  if (report) {
    session.pAgent = v;
    session.pArm = arm;
    session.hAgent = hAgent;
    session.hArm = hArm;
    session.pImage = &image;
    int rr = RDIHOST_Report(session);
    return rr != 0 ? rr : End();
  }

  auto tick = image.symbol("tick");
  auto scenario = image.symbol("scenario");
  RDI_PointHandle hBreak = 0;
  if (!scenarios.empty()) {
    if (!tick || !scenario) {
      fprintf(stderr, "rdi_host: --scenario needs `tick` and `scenario` in the image\n");
      return 2;
    }
    Check("setbreak", arm->pfSetBreak(hArm, tick->value & ~1u, RDIPoint_EQ, 0, nullptr, &hBreak));
  }
  size_t next = 0;
  for (;;) {
    RDI_ModuleHandle hRun = hArm;
    RDI_PointHandle hHit = 0;
    r = arm->pfExecute(&hAgent, &hRun, 0, &hHit);
    if (r == RDIError_TargetStopped)
      break;
    if (r != RDIError_BreakpointReached || hHit != hBreak)
      Fail("execute", r);
    U32 word = 0;
    unsigned n = 4;
    Check("read(scenario)", arm->pfRead(hArm, scenario->value, &word, &n, 3));
    if (word != 0)
      continue; // the last one is still waiting to be taken
    if (next == scenarios.size()) {
      Check("clearbreak", arm->pfClearBreak(hArm, hBreak));
      hBreak = 0;
      continue;
    }
    word = scenarios[next++];
    Check("write(scenario)", arm->pfWrite(hArm, &word, scenario->value, &n, 3));
  }
  U32 regs[2] = {};
  Check("CPUread", arm->pfCPURead(hArm, 255, (1u << 16) | (1u << 17), regs));
  fprintf(stderr, "rdi_host: target exited, PC 0x%.8X, CPSR 0x%.8X\n", regs[0], regs[1]);
  if (hBreak)
    Check("clearbreak", arm->pfClearBreak(hArm, hBreak));
  return End();
}
