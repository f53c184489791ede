// A small host: tells what the agent detects about it, and with
// --toolconf PATH first loads that file as its configuration library and
// then lets the agent write its entries into the tree node "root".
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "host.h"
#include "host_args.h"

int main(int argc, char** argv) {
  int Failed;
  void* hConf = LoadToolConfOption(argc, argv, &Failed);
  if (Failed)
    return 2;
  char acName[256];
  HOST_GetExeName(acName, sizeof(acName));
  int Flag = HOST_Detect();
  printf("name=%s flag=%d\n", acName, Flag);
  static char acRoot[] = "root";
  TOOLCONF_AddTargetProcessor(acRoot, Flag);
  TOOLCONF_SetControllerOptions(acRoot, Flag);
  if (hConf)
    dlclose(hConf);
  return 0;
}
