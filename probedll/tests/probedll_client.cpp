// Drives the binding in a process of its own, so every run starts with
// nothing loaded. Each argument is one step; results and boxes go to
// standard output in order:
//   owner=<path>  register the module at <path> (PROBEDLL_SetModuleHandle)
//   load          PROBEDLL_Load(1)        tryload   PROBEDLL_TryLoad()
//   go            TROVIKARM_Go()          halted    TROVIKARM_IsHalted()
//   vsr           TROVIK_VSR_Start(...)   version   TROVIK_GetDLLVersion()
//   args          calls whose fake answers depend on every argument
#include "probedll.h"

#include <stdio.h>
#include <string.h>

static int PrintBox(void*, const char* text, const char* caption, U32 style) {
  printf("BOX %s: %s\n", caption, text);
  return SYS_MessageBoxGetDefaultAnswer(style);
}

static void SYS_STDCALL PrintLog(const char* text) {
  printf("LOG %s\n", text);
}

static void RunArgs() {
  printf("WriteU32=%x\n", (unsigned)TROVIKARM_WriteU32(0x12345678u, 0xFFFF0000u));
  printf("SetWP=%d\n", TROVIKARM_SetWP(1, 2, 3, 4, 5, 6));
  const U8 tdi[2] = {0xF0, 0x0F};
  const U8 tms[2] = {0xFF, 0x01};
  U8 tdo[2] = {0, 0};
  int bits = TROVIK_JTAG_StoreGetRaw(tdi, tdo, tms, 12);
  printf("StoreGetRaw=%d %02x %02x\n", bits, tdo[0], tdo[1]);
  char error[8];
  int r = TROVIKARM_ExecCommand("SetMSGBoxTimeout = 0", error, sizeof(error));
  printf("ExecCommand=%d %s\n", r, error);
  const char* open = TROVIK_OpenEx(PrintLog, PrintLog);
  printf("OpenEx=%s\n", open ? open : "NULL");
  printf("CompileDateTime=%s\n", TROVIKARM_GetCompileDateTime());
  printf("GetpFunc=%s\n", TROVIK_GetpFunc(33) ? "set" : "NULL");
}

int main(int argc, char** argv) {
  SYS_MessageBoxSetHook(PrintBox, NULL);
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (strncmp(a, "owner=", 6) == 0) {
      SYS_MODULE h = SYS_LIB_Load(a + 6);
      printf("Owner=%s\n", h ? "loaded" : "missing");
      PROBEDLL_SetModuleHandle(h);
    } else if (strcmp(a, "load") == 0) {
      printf("Load=%d\n", PROBEDLL_Load(1));
    } else if (strcmp(a, "tryload") == 0) {
      printf("TryLoad=%d\n", PROBEDLL_TryLoad());
    } else if (strcmp(a, "go") == 0) {
      printf("Go=%d\n", TROVIKARM_Go());
    } else if (strcmp(a, "halted") == 0) {
      printf("IsHalted=%d\n", (int)TROVIKARM_IsHalted());
    } else if (strcmp(a, "vsr") == 0) {
      printf("VSR_Start=%d\n", TROVIK_VSR_Start(NULL, 0, 1000, 1));
    } else if (strcmp(a, "version") == 0) {
      printf("Version=%u\n", (unsigned)TROVIK_GetDLLVersion());
    } else if (strcmp(a, "args") == 0) {
      RunArgs();
    } else {
      printf("unknown step %s\n", a);
      return 2;
    }
  }
  return 0;
}
