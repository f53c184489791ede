// A small host: tells what the agent detects about it, and with
// --toolconf PATH first loads that file as its configuration library and
// then lets the agent write its entries into the tree node "root".
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "host.h"

int main(int argc, char** argv) {
  void* hConf = NULL;
  if (argc == 3 && strcmp(argv[1], "--toolconf") == 0) {
    hConf = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    if (hConf == NULL) {
      fprintf(stderr, "%s\n", dlerror());
      return 2;
    }
  }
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
