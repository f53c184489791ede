// rdi_host --report: run from the start to the firmware's `tick` (a
// breakpoint stays there), then one watchpoint through the RDI proc and,
// where the agent lists an APC module, one through APC code sequences on
// the EmbeddedICE shadow registers of watchpoint unit 0.
#include "rdi_host_report.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

void PrintModules(const char* sWhat, const std::vector<MODULE_DESC>& a) {
  printf("%s:", sWhat);
  for (const MODULE_DESC& m : a)
    printf(" %.8s/%.8s", m.acType, m.acName);
  printf("\n");
}

bool Check(const char* sCall, int r) {
  if (r != 0)
    fprintf(stderr, "rdi_host: %s returned %d\n", sCall, r);
  return r == 0;
}

// One code sequence of kind Kind on register Num: a write when pWrite is
// given, else a read into *pRead.
int CodeSequence(const MODULE_DESC& apc, U32 Kind, U32 Num, const U32* pWrite, U32* pRead) {
  APC_CODE_SEQUENCE r;
  memset(&r, 0, sizeof(r));
  r.Kind = Kind;
  r.WriteFlag = pWrite != nullptr;
  r.ReadFlag = pRead != nullptr;
  r.pWriteValue = pWrite;
  r.pReadValue = pRead;
  r.pRegNum = &Num;
  return apc.pRDI->pfInfo(apc.Handle, RDIInfo_CodeSequence_FirstInfo + 1, (U32*)(void*)&r, nullptr);
}

} // namespace

int RDIHOST_Report(const RDIHOST_SESSION& s) {
  printf("caps=0x%X/0x%X\n", s.aCaps[0], s.aCaps[1]);
  PrintModules("modules", s.aModule);
  PrintModules("submodules", s.aSub);
  printf("config=%d\n", s.ConfigResult);
  auto tick = s.pImage->symbol("tick");
  auto watched = s.pImage->symbol("watched");
  if (!tick || !watched) {
    fprintf(stderr, "rdi_host: --report needs `tick` and `watched` in the image\n");
    return 2;
  }
  const AGENT_PROC_VECTOR* arm = s.pArm;
  RDI_ModuleHandle hArm = s.hArm;
  // Prints how a run ended; a breakpoint's handle is the probe's own, so
  // only a watchpoint's is shown.
  auto Run = [&](const char* sWhat) {
    RDI_ModuleHandle hAgent = s.hAgent, hRun = hArm;
    RDI_PointHandle hHit = 0;
    int r = arm->pfExecute(&hAgent, &hRun, 0, &hHit);
    if (r == RDIError_WatchpointAccessed)
      printf("%s: %d handle=0x%X\n", sWhat, r, (U32)hHit);
    else
      printf("%s: %d\n", sWhat, r);
  };
  RDI_PointHandle hBreak = 0;
  if (!Check("setbreak(tick)",
             arm->pfSetBreak(hArm, tick->value & ~1u, RDIPoint_EQ, 0, nullptr, &hBreak)))
    return 4;
  Run("run");
  RDI_PointHandle hWatch = 0;
  if (!Check("setwatch(watched)",
             arm->pfSetWatch(hArm, watched->value, RDIPoint_EQ, 32, 0, nullptr, &hWatch)))
    return 4;
  Run("watch");
  Check("clearwatch", arm->pfClearWatch(hArm, hWatch));
  Run("run");

  const MODULE_DESC* pApc = nullptr;
  for (const MODULE_DESC& m : s.aSub)
    if (strncmp(m.acType, "APC", 8) == 0 && m.pRDI && m.pRDI->pfInfo)
      pApc = &m;
  if (pApc) {
    const MODULE_DESC& apc = *pApc;
    U32 v = 0;
    printf("apc first info: %d\n",
           apc.pRDI->pfInfo(apc.Handle, RDIInfo_CodeSequence_FirstInfo, nullptr, nullptr));
    printf("apc kind 3: %d\n", CodeSequence(apc, 3, 8, &v, nullptr));
    // Below 8 a read comes from the core's register, whatever the shadow holds.
    U32 Stale = 0xAA;
    int w = CodeSequence(apc, 4, 2, &Stale, nullptr);
    int r = CodeSequence(apc, 4, 2, nullptr, &v);
    printf("apc vector catch: write %d, read %d 0x%.8X\n", w, r, v);
    r = CodeSequence(apc, 4, 1, nullptr, &v);
    printf("apc debug status: read %d 0x%.8X\n", r, v);
    // Unit 0 on a word written to `watched`: enabled, write of a data word,
    // any data, control bits 7:4 ignored.
    const U32 aUnit[6] = {watched->value, 0, 0, 0xFFFFFFFFu, 0x10D, 0xF0};
    printf("apc write 8-13:");
    for (U32 i = 0; i < 6; i++)
      printf(" %d", CodeSequence(apc, 4, 8 + i, &aUnit[i], nullptr));
    printf("\n");
    // Only the low five bits name the register.
    r = CodeSequence(apc, 4, 32 + 9, nullptr, &v);
    printf("apc read 9: %d 0x%.8X\n", r, v);
    Run("apc watch");
    Run("run");
    const U32 Off = 0x0D;
    printf("apc disable: %d\n", CodeSequence(apc, 4, 12, &Off, nullptr));
    Run("run");
  }
  Check("clearbreak", arm->pfClearBreak(hArm, hBreak));
  return 0;
}
