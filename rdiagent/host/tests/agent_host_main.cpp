// A host of the agent core: what a host of this name is told about the
// agent (capability words, module lists) and, with --toolconf PATH loaded
// first as its configuration library, what WinRDI_Config writes there.
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "agent.h"
#include "host_args.h"
#include "winrdi.h"

static void _PrintModules(const char* sWhat, RDI_ModuleHandle h, unsigned Code) {
  MODULE_DESC a[8];
  U32 n = 8;
  AGENT_GetModules(h, Code, &n, a);
  printf("%s:", sWhat);
  for (U32 i = 0; i < n && i < 8; i++)
    printf(" %.8s/%.8s", a[i].acType, a[i].acName);
  printf("\n");
}

int main(int argc, char** argv) {
  int Failed;
  void* hConf = LoadToolConfOption(argc, argv, &Failed);
  if (Failed)
    return 2;
  U32 Caps1 = 0, Caps2 = 0;
  WinRDI_Info(NULL, 0x1001, &Caps1, &Caps2);
  printf("caps=0x%X/0x%X\n", Caps1, Caps2);
  _PrintModules("modules", AGENT_HANDLE_AGENT, RDIInfo_Modules);
  _PrintModules("submodules", AGENT_HANDLE_ARM, RDIInfo_SubModules);
  static char acRoot[] = "root";
  printf("config=%d\n", WinRDI_Config(acRoot, NULL));
  if (hConf)
    dlclose(hConf);
  return 0;
}
